# Backend selection: which compiler builds the .cu sources and which runtime the library links.

# Whether CMAKE_CUDA_ARCHITECTURES is still CMake's own choice rather than the build's: unset, or
# the cache entry that enabling CUDA (in a parent project) made with the compiler's default, which
# carries CMake's help text, unless CUDAARCHS gave it. A value given with -D, set in the parent's
# scope or changed in the cache since is the build's own.
function(qorcu_cuda_architectures_unchosen out)
  set(unchosen OFF)
  get_property(help CACHE CMAKE_CUDA_ARCHITECTURES PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    set(unchosen ON)
  elseif(help STREQUAL "CUDA architectures" AND "$ENV{CUDAARCHS}" STREQUAL ""
         AND CMAKE_CUDA_ARCHITECTURES STREQUAL "$CACHE{CMAKE_CUDA_ARCHITECTURES}")
    if(NOT DEFINED QORCU_CMAKE_CUDA_ARCHITECTURES)  # CMake's choice, to tell a later edit
      set(QORCU_CMAKE_CUDA_ARCHITECTURES "${CMAKE_CUDA_ARCHITECTURES}" CACHE INTERNAL "")
    endif()
    if(CMAKE_CUDA_ARCHITECTURES STREQUAL QORCU_CMAKE_CUDA_ARCHITECTURES)
      set(unchosen ON)
    endif()
  endif()
  set(${out} ${unchosen} PARENT_SCOPE)
endfunction()

if(QORCU_GPU STREQUAL "cuda")
  qorcu_cuda_architectures_unchosen(qorcu_archs_unchosen)
  if(qorcu_archs_unchosen)
    # Machine code for each GPU generation the toolkit supports, so that no library kernel waits
    # for (or, where PTX JIT is disabled, fails without) a driver-side compile, and PTX of the
    # newest for GPUs after it. 87, 88, 103 and 121 run the machine code of 86, 86, 100 and 120;
    # 110 (an embedded part) needs CMAKE_CUDA_ARCHITECTURES.
    # Asked: the compiler the build will use (CMAKE_CUDA_COMPILER, else CUDACXX, else nvcc).
    if(CMAKE_CUDA_COMPILER)
      set(QORCU_NVCC ${CMAKE_CUDA_COMPILER})
    elseif(DEFINED ENV{CUDACXX})
      set(QORCU_NVCC $ENV{CUDACXX})
    else()
      find_program(QORCU_NVCC nvcc PATHS /usr/local/cuda/bin REQUIRED)
    endif()
    execute_process(COMMAND ${QORCU_NVCC} --list-gpu-arch OUTPUT_VARIABLE qorcu_arch_list
                    RESULT_VARIABLE qorcu_arch_rc)
    string(REGEX MATCHALL "compute_[0-9]+" qorcu_toolkit_archs "${qorcu_arch_list}")
    list(TRANSFORM qorcu_toolkit_archs REPLACE "compute_" "")
    set(qorcu_archs "")
    foreach(arch 75 80 86 89 90 100 120)
      if(qorcu_arch_rc EQUAL 0 AND arch IN_LIST qorcu_toolkit_archs)
        list(APPEND qorcu_archs ${arch})
      endif()
    endforeach()
    if(NOT qorcu_archs)  # a toolkit that cannot list them: the oldest that CUDA 13 still has
      set(qorcu_archs 75)
    endif()
    list(POP_BACK qorcu_archs qorcu_newest_arch)
    list(TRANSFORM qorcu_archs APPEND "-real")
    # The newest: SASS and PTX. Set in this directory's scope: a parent's own targets keep theirs.
    set(CMAKE_CUDA_ARCHITECTURES ${qorcu_archs} ${qorcu_newest_arch})
    if(NOT CMAKE_CUDA_COMPILER)
      set(CMAKE_CUDA_COMPILER ${QORCU_NVCC})
    endif()
  endif()
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  message(STATUS "qorculib3: cuda backend, architectures ${CMAKE_CUDA_ARCHITECTURES}")
else()
  message(STATUS "qorculib3: host backend (hostgpu)")
endif()

# The library's own sources written as CUDA (.cu): compiled by nvcc on the cuda backend, as C++
# on the host one, where they are marked as sources that may hold kernels (see qorcu_gpu.hpp).
function(qorcu_cuda_sources)
  if(QORCU_GPU STREQUAL "host")
    set_property(SOURCE ${ARGN} PROPERTY LANGUAGE CXX)
    qorcu_host_kernel_sources(${ARGN})
  endif()
endfunction()

# Host-backend-only C++ sources (tests and benchmarks of the stand-in) that hold kernels.
function(qorcu_host_kernel_sources)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS QORCU_CUDA_SOURCE=1)
endfunction()

# Links a target to its GPU runtime; host arithmetic rounds every operation separately (several
# results are defined to the bit), so no contraction into FMA and no fast-math.
function(qorcu_backend target)
  if(QORCU_GPU STREQUAL "cuda")
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON
                                               CUDA_RESOLVE_DEVICE_SYMBOLS ON)
    target_compile_definitions(${target} PUBLIC QORCU_BACKEND_CUDA=1)
    target_compile_features(${target} PUBLIC cuda_std_17)
    target_link_libraries(${target} PUBLIC CUDA::cudart)
  else()
    target_link_libraries(${target} PUBLIC qorcu_hostgpu)
  endif()
  target_compile_options(${target} PUBLIC
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off>)
endfunction()

# The warnings of the library's own targets, its tests and tools: shadowed names and implicit
# narrowing included, so that a conversion that may change a value is written out where it is meant.
function(qorcu_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wformat=2 -Wshadow -Wconversion>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra,-Wformat=2,-Wshadow,-Wconversion>)
endfunction()
