/// \file
/// The library's own elementary functions, behind every variate whose bits are promised on the
/// host, on a GPU and in Python (the normals first): results that a number alone defines, so that
/// every machine and GPU gives the same bits; host+GPU.
#pragma once

#include "detail/qorcu_crmath_float.hpp"
#include "detail/qorcu_crmath_double.hpp"
