# The network serial back end: telnet framing, the client protocol, scripted servers and the
# peers pyserial and ser2net.
add_executable(volmik_rfc2217_tests
  ${CMAKE_CURRENT_LIST_DIR}/platform/serial/telnet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/serial/rfc2217_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/serial/rfc2217_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/serial/rfc2217_peers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/serial/fake_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/serial/child.cpp
)
target_include_directories(volmik_rfc2217_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(volmik_rfc2217_tests PRIVATE volmik_test_support GTest::gtest_main)
target_compile_definitions(volmik_rfc2217_tests PRIVATE
  VOLMIK_PYSERIAL_SERVER="${CMAKE_CURRENT_LIST_DIR}/platform/serial/pyserial_server.py")
gtest_discover_tests(volmik_rfc2217_tests DISCOVERY_TIMEOUT 60)

# The fuzzer for the receive path (clang's libFuzzer): -DVOLMIK_FUZZ=ON with clang. It
# builds the two sources it exercises itself, instrumented, rather than the library.
if(VOLMIK_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_rfc2217
      ${CMAKE_CURRENT_LIST_DIR}/platform/serial/rfc2217_fuzz.cpp
      ${PROJECT_SOURCE_DIR}/lib/platform/serial/telnet.cpp
      ${PROJECT_SOURCE_DIR}/lib/platform/serial/rfc2217_client.cpp)
    target_include_directories(fuzz_rfc2217 PRIVATE ${PROJECT_SOURCE_DIR}/lib)
    set(VOLMIK_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_compile_options(fuzz_rfc2217 PRIVATE ${VOLMIK_FUZZ_FLAGS})
    target_link_options(fuzz_rfc2217 PRIVATE ${VOLMIK_FUZZ_FLAGS})
  else()
    message(WARNING "VOLMIK_FUZZ needs clang: the fuzz targets are not built")
  endif()
endif()

# The library's single port over the network back end, against the simulator.
if(TARGET volmik_sim)
  add_executable(volmik_network_port_tests ${CMAKE_CURRENT_LIST_DIR}/serial/network_port_test.cpp)
  target_link_libraries(volmik_network_port_tests PRIVATE volmik_core volmik_sim GTest::gtest_main)
  gtest_discover_tests(volmik_network_port_tests DISCOVERY_TIMEOUT 60)
endif()

# On demand, not a test: build/bin/bench_rfc2217 [seconds per figure]
if(TARGET volmik_sim)
  add_executable(bench_rfc2217 ${CMAKE_CURRENT_LIST_DIR}/bench/rfc2217_bench.cpp)
  target_link_libraries(bench_rfc2217 PRIVATE volmik_core volmik_bench_support)
  target_compile_definitions(bench_rfc2217 PRIVATE
    VOLMIK_PYSERIAL_ROUNDTRIPS="${CMAKE_CURRENT_LIST_DIR}/bench/pyserial_roundtrips.py")
endif()
