# Checks the build scripts/run makes: a folder configured with ORVANE_TESTS=OFF needs none of the
# test packages, and its target orvane_program builds the program and everything it serves,
# nothing of the tests or benchmarks.
# Run as: cmake -DSOURCE=<repo> -DBUILD=<scratch folder> -DNINJA=<ninja> -P RunBuild.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
          -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring without the tests failed:\n${out}")
endif()
execute_process(COMMAND ${NINJA} -C ${BUILD} -t commands orvane_program
                RESULT_VARIABLE rc OUTPUT_VARIABLE commands ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no target orvane_program: ${err}")
endif()
set(faults "")
string(REPLACE "\n" ";" lines "${commands}")
foreach(line ${lines})
  if(line MATCHES "${SOURCE}/(tests|bench)/|gtest|gmock|benchmark|Harness\\.cpp")
    string(APPEND faults "builds a test part: ${line}\n")
  endif()
endforeach()
foreach(served bin/orvane bin/assets/background.jpg bin/images bin/files/index.js
               bin/files/lamejs/lamejs.iife.js bin/assets/vendor/jquery/jquery.min.js)
  string(FIND "${commands}" "${BUILD}/${served}" at)
  string(FIND "${commands}" " ${served}" at2)
  if(at EQUAL -1 AND at2 EQUAL -1)
    string(APPEND faults "does not make ${served}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${BUILD})
if(faults)
  message(FATAL_ERROR "orvane_program:\n${faults}")
endif()
