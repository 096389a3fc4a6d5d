# Message boxes: the exports through a test double of the dialog helper, the terminal and the
# stderr fallbacks, and the helper itself under Qt Test.
add_executable(volmik_fake_dialog host/fake_dialog.cpp)

add_executable(volmik_messages_tests host/messages_test.cpp)
target_link_libraries(volmik_messages_tests PRIVATE volmik_test_support GTest::gtest_main)
target_compile_definitions(volmik_messages_tests PRIVATE
  FAKE_DIALOG="$<TARGET_FILE:volmik_fake_dialog>")
add_dependencies(volmik_messages_tests volmik_fake_dialog)
if(TARGET volmik-dialog)
  target_compile_definitions(volmik_messages_tests PRIVATE
    VOLMIK_DIALOG_HELPER="$<TARGET_FILE:volmik-dialog>")
  add_dependencies(volmik_messages_tests volmik-dialog)
endif()
gtest_discover_tests(volmik_messages_tests DISCOVERY_TIMEOUT 60)
