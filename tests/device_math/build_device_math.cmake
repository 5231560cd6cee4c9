# Turns the functions FUNCTIONS (comma-separated) of the CUDA toolkit's device-library bitcode
# LIBDEVICE into LLVM IR for the host, OUT: llvm-extract (LLVM_EXTRACT) takes them with the tables
# they read, llvm-dis (LLVM_DIS) prints them, and the NVVM intrinsics they call become host
# functions of device_math_shims.cpp or LLVM's own, each an IEEE operation or an integer step of
# the same meaning. An intrinsic left over stops the build: it has no exact host meaning here.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" functions "${FUNCTIONS}")
# The tables and the names __nvvm_reflect is asked for are globals of their own.
set(extract_args --recursive "--rglob=^__cudart_" "--rglob=^\\.str")
foreach(f IN LISTS functions)
  list(APPEND extract_args --func=${f})
endforeach()
execute_process(COMMAND ${LLVM_EXTRACT} ${extract_args} ${LIBDEVICE} -o ${OUT}.bc RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-extract failed on ${LIBDEVICE}")
endif()
execute_process(COMMAND ${LLVM_DIS} ${OUT}.bc -o ${OUT}.nvvm.ll RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-dis failed on ${OUT}.bc")
endif()
file(READ ${OUT}.nvvm.ll ir)

# The device's data layout and triple go (the host's are the compiler's), and so do address
# spaces: the tables are ordinary constants on the host.
string(REGEX REPLACE "\ntarget [^\n]*" "" ir "${ir}")
string(REPLACE " addrspace(1)" "" ir "${ir}")
string(REPLACE " addrspace(4)" "" ir "${ir}")
# Extraction makes the globals external; they are this object's own.
string(REGEX REPLACE "\n(@[^ ]+) = (private |internal )?(hidden )?" "\n\\1 = internal " ir "${ir}")

# Intrinsic -> host function. ftz forms are the same operations: the device library takes them
# only where __nvvm_reflect("__CUDA_FTZ") answers 1, and the shims answer 0.
set(renames
  "llvm.nvvm.fma.rn.ftz.f" "llvm.fma.f32"     "llvm.nvvm.fma.rn.f" "llvm.fma.f32"
  "llvm.nvvm.fabs.ftz.f" "llvm.fabs.f32"      "llvm.nvvm.fabs.f" "llvm.fabs.f32"
  "llvm.nvvm.mul.rn.ftz.f" "qorcu_shim_mul_rn_f" "llvm.nvvm.mul.rn.f" "qorcu_shim_mul_rn_f"
  "llvm.nvvm.f2i.rn.ftz" "qorcu_shim_f2i_rn"  "llvm.nvvm.f2i.rn" "qorcu_shim_f2i_rn"
  "llvm.nvvm.fma.rn.d" "llvm.fma.f64"         "llvm.nvvm.fabs.d" "llvm.fabs.f64"
  "llvm.nvvm.add.rn.d" "qorcu_shim_add_rn_d"  "llvm.nvvm.mul.rn.d" "qorcu_shim_mul_rn_d"
  "llvm.nvvm.round.d" "qorcu_shim_rint_d"     "llvm.nvvm.trunc.d" "llvm.trunc.f64"
  "llvm.nvvm.d2i.hi" "qorcu_shim_d2i_hi"      "llvm.nvvm.d2i.lo" "qorcu_shim_d2i_lo"
  "llvm.nvvm.lohi.i2d" "qorcu_shim_lohi_i2d")
list(LENGTH renames n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET renames ${i} from)
  list(GET renames ${j} to)
  string(REPLACE "." "\\." from_re "${from}")
  string(REGEX REPLACE "@${from_re}([^a-z0-9._])" "@${to}\\1" ir "${ir}")
endforeach()

# The one inline-assembly step of the float reductions, lo and hi of a * b + c in 32 x 32 + 32
# bits (mad.lo.cc / madc.hi), as 64-bit integer arithmetic.
string(REGEX REPLACE "call { i32, i32 } asm [^\"]*\"[^\"]*mad\\.lo\\.cc\\.u32[^\"]*madc\\.hi\\.u32[^\"]*\", \"=r,=r,r,r,r\"\\("
  "call { i32, i32 } @qorcu_shim_mad_wide_u32(" ir "${ir}")
string(REGEX REPLACE ", !srcloc ![0-9]+" "" ir "${ir}")
string(APPEND ir "
define { i32, i32 } @qorcu_shim_mad_wide_u32(i32 %a, i32 %b, i32 %c) {
  %a64 = zext i32 %a to i64
  %b64 = zext i32 %b to i64
  %c64 = zext i32 %c to i64
  %p = mul i64 %a64, %b64
  %s = add i64 %p, %c64
  %lo = trunc i64 %s to i32
  %h = lshr i64 %s, 32
  %hi = trunc i64 %h to i32
  %r0 = insertvalue { i32, i32 } undef, i32 %lo, 0
  %r1 = insertvalue { i32, i32 } %r0, i32 %hi, 1
  ret { i32, i32 } %r1
}
")

# The same intrinsic may now be declared twice under its new name: keep the first declaration.
string(REGEX MATCHALL "declare [^\n]*" declarations "${ir}")
list(REMOVE_DUPLICATES declarations)
string(REGEX REPLACE "\ndeclare [^\n]*" "" ir "${ir}")
list(JOIN declarations "\n" declarations)
string(APPEND ir "\n${declarations}\n")

string(REGEX MATCHALL "@llvm\\.nvvm\\.[a-z0-9._]+|call [^\n]* asm " left "${ir}")
if(left)
  list(REMOVE_DUPLICATES left)
  message(FATAL_ERROR "no exact host meaning known for: ${left}")
endif()
file(WRITE ${OUT} "${ir}")
