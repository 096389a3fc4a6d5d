# Blocks, programs and files: the exchanges with the simulated Sios and Zelle, the data and
# table files, and the file dialogs through a test double of the dialog helper and on a
# terminal.
add_executable(volmik_files_tests
  blocks/files_test.cpp
  blocks/dialogs_test.cpp
)
target_link_libraries(volmik_files_tests PRIVATE volmik_test_support GTest::gtest_main GTest::gmock)
target_compile_definitions(volmik_files_tests PRIVATE
  FAKE_DIALOG="$<TARGET_FILE:volmik_fake_dialog>")
add_dependencies(volmik_files_tests volmik_fake_dialog)
gtest_discover_tests(volmik_files_tests DISCOVERY_TIMEOUT 60)

if(TARGET volmik_sim)
  add_executable(volmik_blocks_tests
    blocks/acquisition_test.cpp
    interface/simulated_port.cpp
  )
  target_link_libraries(volmik_blocks_tests PRIVATE
    volmik_test_support volmik_sim GTest::gtest_main GTest::gmock)
  gtest_discover_tests(volmik_blocks_tests DISCOVERY_TIMEOUT 60)
endif()

# The README's block example, run as a user would (not in the sanitizer build: an instrumented
# library cannot be loaded into a plain Python).
if(TARGET volmik-sim AND NOT VOLMIK_SANITIZE)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/block_example)
  add_test(NAME ctypes_block_plot_example
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/examples/block_plot.py
            $<TARGET_FILE_DIR:volmik>/$<TARGET_SONAME_FILE_NAME:volmik> $<TARGET_FILE:volmik-sim>
            ${CMAKE_CURRENT_BINARY_DIR}/block_example)
endif()

# On demand, not a test: build/bin/bench_blocks (runs build/bin/volmik-sim as its own process)
if(TARGET volmik-sim)
  add_executable(bench_blocks bench/blocks_bench.cpp)
  target_link_libraries(bench_blocks PRIVATE volmik_core)
  add_dependencies(bench_blocks volmik-sim)
endif()
