# cmake -DBUILD_DIR=<build> -DPREFIX=<scratch prefix> -P install_check.cmake
set(expected kvtext
  leer sdof_spectra effective_peak exceed_time intervalos probar evaluar
  comparar suavizar path_adjust plateau_level moment_magnitude list_mean
  peak_map decay_tables quintara_labels torvel_labels)

file(REMOVE_RECURSE ${PREFIX})
# A DESTDIR from the caller's environment would send the files elsewhere.
unset(ENV{DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT got)
set(want "")
foreach(p ${expected})
  list(APPEND want bin/${p})
endforeach()
list(SORT want)
if(NOT got STREQUAL want)
  list(JOIN got "\n  " got_text)
  list(JOIN want "\n  " want_text)
  message(FATAL_ERROR "installed:\n  ${got_text}\nexpected:\n  ${want_text}")
endif()
file(REMOVE_RECURSE ${PREFIX})
