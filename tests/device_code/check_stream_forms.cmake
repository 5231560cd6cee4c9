# cmake -DOBJDUMP=objdump -DNM=nm -DLIBRARY=libqorculib3.a -DOUT=dir [-DLIBRARY_ROOTS=ON] -P check_stream_forms.cmake
# Reads an archive's x86-64 host code and fails when a stream-ordered function can reach a runtime
# call that is not on the allow-list below, or an indirect call or jump, which the check cannot
# follow. No GPU needed: the check follows the code, not a run (a run here would stop at the
# missing device before the launch).
#
# The graph: every function of the archive (each member), with an edge to each symbol that its
# code calls, jumps to or names in a relocation (so a function whose address is taken counts as
# called). A call or jump with a relocation goes where the relocation says (in an object file the
# address that objdump prints for it means nothing); one without goes to the function at its
# printed address. A relocation against a code section rather than a symbol (a jump into a cold
# part, a call of a file-local kernel stub) goes to the function whose code holds that offset of
# the member's section; one that lands on none is code the check cannot name, and fails it where
# it is reachable. The runtime's calls and the symbols that the archive does not define (the C and
# C++ libraries) are leaves. Functions of the same local name in two members are merged: that
# errs towards a refusal, so that a pass means no path exists.
#
# The roots are the functions in namespace ridizur that take a cudaStream_t (CUstream_st*). With
# LIBRARY_ROOTS (the library itself) the stream-ordered entry points must be among them, and the
# synchronous u32 fill must reach cudaDeviceSynchronize: a graph that misses that would show
# nothing. tests/device_code/stream_form_probes.cpp holds one deliberately bad function of each
# kind that the check must refuse.
cmake_minimum_required(VERSION 3.20)

# Every runtime call a stream-ordered path may reach: none waits for the device or a stream, none
# allocates or copies in the program's order.
set(allowed_runtime_calls
    cudaPeekAtLastError cudaGetLastError cudaGetErrorString  # the pending-error rule and the reports
    cudaGetDevice cudaDeviceGetAttribute cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags  # grid sizing
    cudaMallocAsync cudaFreeAsync cudaMemsetAsync  # stream-ordered memory
    # the transfers' copies on the stream (the cuarray header says what ordinary host memory may cost)
    cudaMemcpyAsync
    cudaSetDevice cudaStreamIsCapturing  # the mirrored array's device for the call; whether a push may make blocks
    # the default pool's release threshold, raised so that stream-ordered scratch stays mapped
    cudaDeviceGetDefaultMemPool cudaMemPoolGetAttribute cudaMemPoolSetAttribute
    # a <<<>>> launch, on the stream its configuration names (cudaLaunchKernel: older toolkits' stubs)
    __cudaPushCallConfiguration __cudaPopCallConfiguration __cudaGetKernel __cudaLaunchKernel cudaLaunchKernel)
# Indirect calls and jumps that a stream-ordered path may reach, each as "symbol regex|why it is
# safe"; every other one fails the check.
set(allowed_indirect
    # The library's report lines go to the sink the application chose (ridizur::set_report_sink):
    # that code is the application's, and its header says a sink must not wait for the device.
    "hand_to_report_sinkEPKc$|the application's report sink")

# Fails the check with `text` on one line of its own (FATAL_ERROR would wrap it).
function(refuse text)
  message(NOTICE "check_stream_forms: ${text}")
  message(FATAL_ERROR "stream-ordered code reaches what it must not (the line above)")
endfunction()

file(MAKE_DIRECTORY ${OUT})
set(listing ${OUT}/disassembly.txt)
execute_process(COMMAND ${OBJDUMP} -dr --no-show-raw-insn ${LIBRARY} OUTPUT_FILE ${listing} RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${err}")
endif()
file(STRINGS ${listing} lines
  REGEX "^[0-9a-f]+ <[^>]+>:$|\t((notrack|bnd) )?(call|j[a-z]+) |R_X86_64_|^Disassembly of section |file format ")
if(NOT lines)
  message(FATAL_ERROR "no x86-64 code read from ${LIBRARY}")
endif()

execute_process(COMMAND ${NM} --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

# Commits the last call or jump without a relocation to its printed target.
macro(commit_pending)
  if(NOT pending STREQUAL "" AND NOT pending STREQUAL function)
    list(APPEND calls_${function} "${pending}")
  endif()
  set(pending "")
endmacro()

set(function "")
set(section_key "")
set(pending "")  # the printed target of the last call or jump, used when no relocation of its own follows
set(pending_at 0)
set(section_refs "")  # relocations against a section: "function|section key|offset"
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*([0-9a-f]+): R_X86_64_([A-Z0-9_]+)[ \t]+([^+@ \t-]+)([+-]0x[0-9a-f]+)?")
    set(type "${CMAKE_MATCH_2}")
    set(target "${CMAKE_MATCH_3}")
    set(addend "${CMAKE_MATCH_4}")
    math(EXPR at "0x${CMAKE_MATCH_1}")
    math(EXPR distance "${at} - ${pending_at}")
    if(NOT pending STREQUAL "" AND distance GREATER 3)
      commit_pending()  # the relocation is another instruction's
    endif()
    set(pending "")
    if(function STREQUAL "")
    elseif(target MATCHES "^\\.text")
      # A local symbol, named by its section and offset; PC-relative fields count from the
      # instruction's end, 4 bytes on.
      if(addend STREQUAL "")
        set(addend 0)
      endif()
      string(REGEX REPLACE "^([+-])0x" "\\10x" addend "${addend}")
      math(EXPR offset "${addend}")
      if(type MATCHES "PC32|PLT32|PC64")
        math(EXPR offset "${offset} + 4")
      endif()
      string(MAKE_C_IDENTIFIER "${member}${target}" key)
      list(APPEND section_refs "${function}|${key}|${offset}")
    elseif(NOT target MATCHES "^\\.")
      list(APPEND calls_${function} "${target}")
    endif()
    continue()
  endif()
  commit_pending()
  if(line MATCHES "^(.+):[ \t]+file format ")
    set(member "${CMAKE_MATCH_1}")
    set(function "")
  elseif(line MATCHES "^Disassembly of section (.+):$")
    string(MAKE_C_IDENTIFIER "${member}${CMAKE_MATCH_1}" section_key)
    set(function "")
  elseif(line MATCHES "^([0-9a-f]+) <([^>]+)>:$")
    set(function "${CMAKE_MATCH_2}")
    math(EXPR start "0x${CMAKE_MATCH_1}")
    list(APPEND starts_${section_key} ${start})
    list(APPEND names_${section_key} "${function}")
  elseif(function STREQUAL "")
  elseif(line MATCHES "\t((notrack|bnd) )?(call|j[a-z]+)[ \t]+\\*")
    list(APPEND indirect_${function} "${line}")
  elseif(line MATCHES "^[ \t]*([0-9a-f]+):\t((notrack|bnd) )?(call|j[a-z]+)[ \t]+[0-9a-f]+ <([^>+@]+)")
    set(pending "${CMAKE_MATCH_5}")
    math(EXPR pending_at "0x${CMAKE_MATCH_1}")
  endif()
endforeach()
commit_pending()

# Each relocation against a section goes to the function whose code holds its offset (a cold part
# included); one that lands on no function's code is code the check cannot name.
foreach(ref IN LISTS section_refs)
  string(REPLACE "|" ";" fields "${ref}")
  list(GET fields 0 from)
  list(GET fields 1 key)
  list(GET fields 2 offset)
  set(holder "")
  set(best -1)
  set(index 0)
  foreach(start IN LISTS starts_${key})
    if(start LESS_EQUAL offset AND start GREATER best)
      set(best ${start})
      list(GET names_${key} ${index} holder)
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(holder STREQUAL "")
    list(APPEND unnamed_${from} "${key}+${offset}")
  elseif(NOT holder STREQUAL from)
    list(APPEND calls_${from} "${holder}")
  endif()
endforeach()

# True in `out` when the indirect site of `symbol` is allowed.
function(indirect_allowed out symbol)
  foreach(entry IN LISTS allowed_indirect)
    string(REGEX REPLACE "\\|.*" "" pattern "${entry}")
    if(symbol MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# reach(OUT ROOT): every symbol reachable from ROOT, ROOT included; fails at code it cannot follow.
function(reach out root)
  set(seen ${root})
  set(frontier ${root})
  while(frontier)
    list(POP_FRONT frontier symbol)
    if(symbol MATCHES "^(__)?cuda|^cu[A-Z]")
      continue()  # the runtime's own calls are leaves, also where it is linked into a shared library
    endif()
    if(indirect_${symbol})
      indirect_allowed(allowed ${symbol})
      if(NOT allowed)
        list(GET indirect_${symbol} 0 site)
        string(STRIP "${site}" site)
        string(REPLACE "\t" " " site "${site}")
        path(route ${root} ${symbol})
        refuse("${root} reaches an indirect call or jump, which the check cannot follow (${site}): ${route}")
      endif()
    endif()
    if(unnamed_${symbol})
      path(route ${root} ${symbol})
      refuse("${root} reaches code the check cannot name (${unnamed_${symbol}}): ${route}")
    endif()
    foreach(next IN LISTS calls_${symbol})
      if(NOT next IN_LIST seen)
        list(APPEND seen ${next})
        list(APPEND frontier ${next})
        set(parent_${next} ${symbol} PARENT_SCOPE)
        set(parent_${next} ${symbol})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# path(OUT ROOT SYMBOL): how the last reach() from ROOT got to SYMBOL, as "a -> b -> SYMBOL".
function(path out root symbol)
  set(chain "${symbol}")
  while(NOT symbol STREQUAL root AND DEFINED parent_${symbol})
    set(symbol ${parent_${symbol}})
    set(chain "${symbol} -> ${chain}")
  endwhile()
  set(${out} "${chain}" PARENT_SCOPE)
endfunction()

string(REGEX MATCHALL "[TW] _ZN7ridizur[^\n]*P11CUstream_st[^\n]*" roots "${symbols}")
list(TRANSFORM roots REPLACE "^[TW] " "")
list(REMOVE_DUPLICATES roots)
if(NOT roots)
  message(FATAL_ERROR "no stream-ordered function in ${LIBRARY}")
endif()

if(LIBRARY_ROOTS)
  # The library's stream-ordered entry points, each a pattern of its mangled name and how many
  # instances (element types, geometries) it has.
  set(expected
    "random[0-9]+dbuff_philox_(u32|randf|rand|randnf|randn|randint|randint64)E|14"
    "dbuff_tree_(sum|minmax)I[fdi]EEiPKT_x|12"
    "dbuff_sumI[fdi]EEiPKT_iPS1_P11CUstream_st$|3"
    "dbuff_minmaxI[fdi]EEiPKT_iPS1_S4_P11CUstream_st$|3"
    "dbuff_setallI[fdi]EEiPT_iS1_(ii)?P11CUstream_st$|6"
    "random[0-9]+dbuff_rand(f|nf|n|int)?EP[fdi]i(ii)?PNS0_9xoroshiro12xs64ss_stateEP11CUstream_st$|5"
    "dbuff_rand_dpr32n?EPfiPiiiP11CUstream_st$|2"
    "cuarrayI.*E(11device_send|22_device_send_overwrite|11device_free)EPPS[0-9]*_P11CUstream_st$|12"
    "curarray_(push|pull)IiEEiPNS_8curarrayIT_EEP11CUstream_st$|2")
  foreach(entry IN LISTS expected)
    string(REGEX REPLACE "\\|[0-9]+$" "" pattern "${entry}")
    string(REGEX REPLACE "^.*\\|" "" count "${entry}")
    set(found ${roots})
    list(FILTER found INCLUDE REGEX "^_ZN7ridizur[0-9]+${pattern}")
    list(LENGTH found found_count)
    if(NOT found_count EQUAL count)
      message(FATAL_ERROR "expected ${count} stream-ordered functions matching ${pattern} among the roots, found "
        "${found_count}: ${found}")
    endif()
  endforeach()
  reach(synchronous_reach _ZN7ridizur6random16dbuff_philox_u32EPjxmm)
  if(NOT cudaDeviceSynchronize IN_LIST synchronous_reach)
    message(FATAL_ERROR "the synchronous u32 fill does not reach cudaDeviceSynchronize: the graph shows nothing")
  endif()
endif()

foreach(root IN LISTS roots)
  reach(reached ${root})
  set(runtime_calls ${reached})
  list(FILTER runtime_calls INCLUDE REGEX "^(__)?cuda|^cu[A-Z]")
  list(REMOVE_DUPLICATES runtime_calls)
  list(SORT runtime_calls)
  foreach(call IN LISTS runtime_calls)
    if(NOT call IN_LIST allowed_runtime_calls)
      path(route ${root} ${call})
      refuse("${root} can reach ${call}, which is not on the allow-list of stream-ordered calls: ${route}")
    endif()
  endforeach()
  message(STATUS "${root}: ${runtime_calls}")
  if(DEFINED SHOW_PATH_TO AND SHOW_PATH_TO IN_LIST reached)
    path(route ${root} ${SHOW_PATH_TO})
    message(STATUS "  ${route}")
  endif()
endforeach()
list(LENGTH roots root_count)
message(STATUS "${root_count} stream-ordered functions, each reaching only allowed runtime calls and no indirect "
  "call or jump")
