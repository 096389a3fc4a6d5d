# The measurement-interface driver: command bytes on the fake device, the kind-0 simulation
# and RC on the clock seam, and whole exchanges with the simulated interfaces.
add_executable(volmik_interface_tests
  interface/commands_test.cpp
  interface/selection_test.cpp
  interface/simulation_test.cpp
  interface/discovery_test.cpp
  interface/message_recorder.cpp
)
target_link_libraries(volmik_interface_tests PRIVATE volmik_test_support GTest::gtest_main GTest::gmock)
gtest_discover_tests(volmik_interface_tests DISCOVERY_TIMEOUT 60)

# Whole exchanges with the simulated interfaces, once the simulator and the network back end
# are there.
if(TARGET volmik_sim)
  add_executable(volmik_interface_sim_tests
    interface/simulated_test.cpp
    interface/simulated_port.cpp
    interface/message_recorder.cpp
  )
  target_link_libraries(volmik_interface_sim_tests PRIVATE
    volmik_test_support volmik_sim GTest::gtest_main GTest::gmock)
  gtest_discover_tests(volmik_interface_sim_tests DISCOVERY_TIMEOUT 60)
endif()

# The README's ctypes example, run as a user would (not in the sanitizer build: an
# instrumented library cannot be loaded into a plain Python).
if(TARGET volmik-sim AND NOT VOLMIK_SANITIZE)
  add_test(NAME ctypes_find_sios_example
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/examples/find_sios.py
            $<TARGET_FILE_DIR:volmik>/$<TARGET_SONAME_FILE_NAME:volmik> $<TARGET_FILE:volmik-sim>)
endif()

# On demand, not a test: build/bin/bench_interface
if(TARGET volmik_sim)
  add_executable(bench_interface bench/interface_bench.cpp)
  target_link_libraries(bench_interface PRIVATE volmik_core volmik_bench_support)
endif()
