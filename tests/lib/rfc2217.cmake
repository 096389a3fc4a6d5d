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
