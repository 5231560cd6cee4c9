/// \file
/// qorculib3: numerical library for NVIDIA GPUs. This header includes every public header.
#pragma once

/// \namespace ridizur
/// Everything of qorculib3: constants, GPU diagnostics, arrays and device buffer operations,
/// vectors, matrices and scalar math.

/// \namespace ridizur::util
/// Host utilities: the processor-time clock, the CPU thread plan and the worker runner.

/// \namespace ridizur::cmp
/// Complex numbers cucomp128 (double) and cucomp64 (float) and their elementary functions.

/// \namespace ridizur::random
/// Random variates and buffer fills of the xoroshiro family, the default host state, and the
/// random self-checks.

/// \namespace ridizur::random::xoroshiro
/// The generator states xs64ss_state and xs128pp_state and their SplitMix seeding.

/// \namespace ridizur::random::philox
/// The counter-based Philox4x32-10 family: the block function, the per-thread stream and the
/// fills whose bits depend on seed and stream position alone.

/// \namespace ridizur::random::lcg
/// The linear congruential generators dpr32 and dpr64, whose whole state is one integer seed.

/// \namespace ridizur::random::fhash
/// The stateless hash of coordinates to repeatable values in [0, 1).

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"
#include "qorcu_crmath.hpp"

#include "template.hpp"
#include "qorcuarray.hpp"
#include "qorcuarray_dops.hpp"
#include "qorcuarray_tree.hpp"
#include "qorcufhash.hpp"
#include "qorcugeom.hpp"
#include "qorcumath.hpp"
#include "qorcupcg.hpp"
#include "qorcuphilox.hpp"
#include "qorcurandlcg.hpp"
#include "qorcurandom1.hpp"
#include "qorcurandom1_dbuff.hpp"
#include "qorcurandom1_hbuff.hpp"
#include "qorcurandom_tests1.hpp"
#include "qorcurarray.hpp"
#include "qorcusplitmix.hpp"
#include "qorcu_comp128.hpp"
#include "qorcu_comp64.hpp"
#include "qorcu_cudafunctions.hpp"
#include "qorxoroshiro.hpp"
#include "cuvec2.hpp"
#include "cuvec2f.hpp"
#include "cuvec2i.hpp"
#include "cuvec3.hpp"
#include "cuvec3f.hpp"
#include "cuvec3i.hpp"
#include "cuvec4.hpp"
#include "cuvec4f.hpp"
#include "cuvec4i.hpp"
#include "qorcu_cputhreading.hpp"
#include "qorcu_hostsimd.hpp"
#include "qorcu_util.hpp"
