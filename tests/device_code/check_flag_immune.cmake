# cmake -DNVCC=nvcc [-DHOST_COMPILER=c++] -DINCLUDE=dir [-DARCH=75] -DSOURCE=flag_immune_kernels.cu
#       -DOUT=dir -P check_flag_immune.cmake
# Compiles SOURCE to PTX under pairs of flag sets and fails unless each pair gives the same code:
# the default against -use_fast_math with -ftz=false (all that fast math does besides flushing
# subnormals), and -ftz=true against -use_fast_math. A control kernel of plain float math must
# change under the first pair, so that the check cannot pass on flags that were ignored.
file(MAKE_DIRECTORY ${OUT})
set(common -std=c++17 -DQORCU_BACKEND_CUDA=1 -I${INCLUDE} -ptx ${SOURCE})
if(ARCH)
  list(APPEND common -arch=compute_${ARCH})
endif()
if(HOST_COMPILER)
  list(APPEND common -ccbin ${HOST_COMPILER})
endif()

# ptx_of(NAME OUT FLAGS...): the PTX of SOURCE under FLAGS, into OUT.
function(ptx_of name out)
  set(file ${OUT}/${name}.ptx)
  execute_process(COMMAND ${NVCC} ${common} ${ARGN} -o ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nvcc ${ARGN} failed: ${err}")
  endif()
  file(READ ${file} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

ptx_of(default default)
ptx_of(fast_no_ftz fast_no_ftz -use_fast_math -ftz=false)
ptx_of(ftz ftz -ftz=true)
ptx_of(fast fast -use_fast_math)
ptx_of(control_default control_default -DQORCU_PLAIN_FLOAT_MATH)
ptx_of(control_fast control_fast -DQORCU_PLAIN_FLOAT_MATH -use_fast_math -ftz=false)

if(control_default STREQUAL control_fast)
  message(FATAL_ERROR "-use_fast_math left plain float math unchanged: the comparison shows nothing")
endif()
if(NOT default STREQUAL fast_no_ftz)
  message(FATAL_ERROR "-use_fast_math changes the hash or the normals: compare ${OUT}/default.ptx and fast_no_ftz.ptx")
endif()
if(NOT ftz STREQUAL fast)
  message(FATAL_ERROR "-use_fast_math changes the hash or the normals beyond -ftz: compare ${OUT}/ftz.ptx and fast.ptx")
endif()
