# cmake -DCHECKOUT=<checkout> -DBINARY=<dir> -DGPU=host|cuda -DSTRAY=ON|OFF [-DGENERATOR=...]
#       [-DCUDA_COMPILER=nvcc -DCUDA_ARCHITECTURES=<one architecture>] -P check.cmake
# Configures the project beside this file against the checkout. With STRAY the configure must
# fail and say which file of which target to give to qorculib3_cuda_sources(); without, it must
# succeed.
set(arguments -S ${CMAKE_CURRENT_LIST_DIR} -B ${BINARY} -DQORCU_CHECKOUT=${CHECKOUT} -DQORCU_GPU=${GPU}
    -DSTRAY=${STRAY})
if(GENERATOR)
  list(APPEND arguments -G ${GENERATOR})
endif()
if(CUDA_COMPILER)
  list(APPEND arguments -DCMAKE_CUDA_COMPILER=${CUDA_COMPILER})
endif()
if(CUDA_ARCHITECTURES)
  list(APPEND arguments -DCMAKE_CUDA_ARCHITECTURES=${CUDA_ARCHITECTURES})
endif()
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} ${arguments} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")  # the message as one line, however it wraps
if(STRAY)
  set(wanted "qorculib3: [^ ]*/sub/kernels\\.cu is a CUDA source of 'app', which links qorculib3, but it was not given to qorculib3_cuda_sources\\(\\)")
  if(rc EQUAL 0)
    message(FATAL_ERROR "the configure with a stray .cu file succeeded:\n${out}${err}")
  elseif(NOT said MATCHES "${wanted}")
    message(FATAL_ERROR "the configure failed without naming the file and the function:\n${err}")
  endif()
  message(STATUS "stray .cu file refused: ${CMAKE_MATCH_0}")
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "the configure with the kernels given to qorculib3_cuda_sources() failed:\n${out}${err}")
endif()
