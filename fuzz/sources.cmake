# The fuzz targets and the sources under src/ each one is built from. Both the libFuzzer build
# (fuzz/CMakeLists.txt) and the normal build's replays (the top-level CMakeLists.txt) build a target
# from this list alone, so a source missing here fails the normal build as well.
set(ONDREL_FUZZ_TARGETS url request store router)

set(ONDREL_FUZZ_url network/url.cpp)
set(ONDREL_FUZZ_store device/device_snapshot.cpp device/json_reader.cpp device/json_writer.cpp)
set(ONDREL_FUZZ_router platform/channel.cpp platform/invoke.cpp platform/permissions.cpp
  platform/context.cpp platform/json_text.cpp)
set(ONDREL_FUZZ_request device/device_proxy.cpp network/url.cpp ${ONDREL_FUZZ_store} ${ONDREL_FUZZ_router})

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH ONDREL_FUZZ_ROOT)

# The executable `name` of fuzz target `target`; ARGN adds what supplies main() when libFuzzer does not.
function(ondrel_fuzz_executable name target)
  list(TRANSFORM ONDREL_FUZZ_${target} PREPEND ${ONDREL_FUZZ_ROOT}/src/ OUTPUT_VARIABLE sources)
  add_executable(${name} ${ONDREL_FUZZ_ROOT}/fuzz/${target}_fuzz.cpp ${sources} ${ARGN})
  target_include_directories(${name} PRIVATE ${ONDREL_FUZZ_ROOT}/src)
  target_compile_definitions(${name} PRIVATE BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json Boost::headers ICU::uc Threads::Threads)
endfunction()
