# The embedded networks: their tables, the runtime on real photos against
# the golden outputs in fixtures/, and the generator's reproducibility.
# Included from tests/nn/CMakeLists.txt.

find_library(QORFX_STB_LIBRARY stb)

add_executable(nn_networks_test ${CMAKE_CURRENT_LIST_DIR}/networks_test.cpp)
target_link_libraries(nn_networks_test PRIVATE qorfx_nn_models qorfx_nn GTest::gtest_main)
target_compile_definitions(nn_networks_test PRIVATE
  QORFX_SHARED_DIR="${QORFX_SHARED_DIR}"
  QORFX_NN_FIXTURE_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
if(QORFX_STB_LIBRARY)
  target_link_libraries(nn_networks_test PRIVATE ${QORFX_STB_LIBRARY})
else()
  target_compile_definitions(nn_networks_test PRIVATE QORFX_STB_IMPLEMENTATION)
endif()
gtest_discover_tests(nn_networks_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# Re-running the generator on the published networks must reproduce the
# committed tables and blobs byte for byte. Only where those files exist.
set(QORFX_GENERATOR_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy and onnx, for tools/gen_models.py")
if(EXISTS ${QORFX_SHARED_DIR}/models AND EXISTS ${QORFX_GENERATOR_PYTHON})
  add_test(NAME nn_generator_reproduces_models
    COMMAND ${CMAKE_COMMAND}
      -DPYTHON=${QORFX_GENERATOR_PYTHON}
      -DGENERATOR=${PROJECT_SOURCE_DIR}/tools/gen_models.py
      -DSOURCES=${QORFX_SHARED_DIR}/models
      -DCOMMITTED=${PROJECT_SOURCE_DIR}/nn/models
      -DOUT=${CMAKE_CURRENT_BINARY_DIR}/regenerated_models
      -P ${CMAKE_CURRENT_LIST_DIR}/generator_check.cmake)
endif()

# Every instruction-set path of the runtime against the plain one on the four
# networks, tensor by tensor.
add_executable(nn_network_paths_test ${CMAKE_CURRENT_LIST_DIR}/network_paths_test.cpp)
target_link_libraries(nn_network_paths_test PRIVATE qorfx_nn_models qorfx_nn GTest::gtest_main Threads::Threads)
gtest_discover_tests(nn_network_paths_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
