# cmake -DOBJDUMP=objdump -DNM=nm -DLIBRARY=libqorculib3.a -DOUT=dir -P check_stream_forms.cmake
# Reads the library's x86-64 host code and fails when a stream-ordered entry point can reach a call
# that waits for the device or a stream, or allocates or copies synchronously. No GPU needed: the
# check follows the code, not a run (a run here would stop at the missing device before the launch).
#
# The graph: every function of the library (each member of the archive), with an edge to each
# symbol that its code calls, jumps to or names in a relocation (so a function whose address is
# taken counts as called). The runtime's calls and the symbols that the library does not define
# (the C and C++ libraries) are leaves. Functions of the same local name in two members are merged, and an
# indirect call through a register fails the check where it is reachable: both err towards a
# refusal, so that a pass means no path exists. The roots are the library's functions in
# namespace ridizur that take a cudaStream_t (CUstream_st*); the twelve stream-ordered fills must
# be among them. The synchronous u32 fill must reach cudaDeviceSynchronize: a graph that misses
# that would show nothing.
cmake_minimum_required(VERSION 3.20)
set(forbidden cudaDeviceSynchronize cudaStreamSynchronize cudaEventSynchronize cudaThreadSynchronize cudaMalloc
    cudaFree cudaMemcpy)
file(MAKE_DIRECTORY ${OUT})
set(listing ${OUT}/disassembly.txt)
execute_process(COMMAND ${OBJDUMP} -dr --no-show-raw-insn ${LIBRARY} OUTPUT_FILE ${listing} RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${err}")
endif()
file(STRINGS ${listing} lines REGEX "^[0-9a-f]+ <[^>]+>:$|\t(call|jmp)|R_X86_64_")
if(NOT lines)
  message(FATAL_ERROR "no x86-64 code read from ${LIBRARY}")
endif()

set(function "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
    set(function "${CMAKE_MATCH_1}")
  elseif(function STREQUAL "")
  elseif(line MATCHES "\t(call|jmp)[a-z]* +\\*%")
    set(indirect_${function} TRUE)
  elseif(line MATCHES "\t(call|jmp)[a-z]* +[0-9a-f]+ <([^>+@]+)")
    list(APPEND calls_${function} "${CMAKE_MATCH_2}")
  elseif(line MATCHES "R_X86_64_[A-Z0-9_]+[ \t]+([^+@ \t-]+)")
    list(APPEND calls_${function} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# reach(OUT ROOTS...): every symbol reachable from the roots, the roots included.
function(reach out)
  set(seen ${ARGN})
  set(frontier ${ARGN})
  while(frontier)
    list(POP_FRONT frontier symbol)
    if(symbol MATCHES "^(__)?cuda")
      continue()  # the runtime's own calls are leaves, also where it is linked into a shared library
    endif()
    if(indirect_${symbol})
      message(FATAL_ERROR "${symbol} calls through a register: where it leads cannot be read")
    endif()
    foreach(next IN LISTS calls_${symbol})
      if(NOT next IN_LIST seen)
        list(APPEND seen ${next})
        list(APPEND frontier ${next})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${NM} --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[TW] _ZN7ridizur[^\n]*P11CUstream_st[^\n]*" roots "${symbols}")
list(TRANSFORM roots REPLACE "^[TW] " "")
list(REMOVE_DUPLICATES roots)
set(fills ${roots})
list(FILTER fills INCLUDE REGEX "^_ZN7ridizur6random[0-9]+dbuff_philox_(u32|randf|rand|randnf|randn|randint|randint64|exponentialf|exponential|lognormalf|lognormal|uniformf|uniform|poisson)E.*P11CUstream_st$")
list(LENGTH fills fill_count)
if(NOT fill_count EQUAL 28)
  message(FATAL_ERROR "expected the 28 stream-ordered fills among the roots, found ${fill_count}: ${fills}")
endif()

reach(synchronous_reach _ZN7ridizur6random16dbuff_philox_u32EPjxmm)
if(NOT cudaDeviceSynchronize IN_LIST synchronous_reach)
  message(FATAL_ERROR "the synchronous u32 fill does not reach cudaDeviceSynchronize: the graph shows nothing")
endif()

foreach(root IN LISTS roots)
  reach(reached ${root})
  foreach(call IN LISTS forbidden)
    if(call IN_LIST reached)
      message(FATAL_ERROR "${root} can reach ${call}")
    endif()
  endforeach()
  set(runtime_calls ${reached})
  list(FILTER runtime_calls INCLUDE REGEX "^(__)?cuda")
  list(REMOVE_DUPLICATES runtime_calls)
  list(SORT runtime_calls)
  message(STATUS "${root}: ${runtime_calls}")
endforeach()
list(LENGTH roots root_count)
message(STATUS "${root_count} stream-ordered functions, none reaching ${forbidden}")
