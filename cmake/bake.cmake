# Baked data and the executables that carry it.
#
# The generator reads the configuration with the program's own reader, so it
# is compiled here, at configure time, from those sources (without the
# sanitizers of the build): its answer names the executable before anything
# is built.

set(KELPDRIFT_BAKE_SOURCES
    ${CMAKE_SOURCE_DIR}/tools/bake_data.cpp
    ${CMAKE_SOURCE_DIR}/src/config/read_config.cpp
    ${CMAKE_SOURCE_DIR}/src/config/repeated_key.cpp
    ${CMAKE_SOURCE_DIR}/src/config/value_rules.cpp
    ${CMAKE_SOURCE_DIR}/src/config/float_text.cpp
    ${CMAKE_SOURCE_DIR}/src/schema/config.cpp)
set(KELPDRIFT_BAKE_TOOL ${CMAKE_BINARY_DIR}/tools/bake_data)

set(_bake_stale FALSE)
if(NOT EXISTS ${KELPDRIFT_BAKE_TOOL})
  set(_bake_stale TRUE)
endif()
file(GLOB _bake_headers ${CMAKE_SOURCE_DIR}/src/config/*.hpp ${CMAKE_SOURCE_DIR}/src/schema/*.hpp)
foreach(src IN LISTS KELPDRIFT_BAKE_SOURCES _bake_headers)
  if(${src} IS_NEWER_THAN ${KELPDRIFT_BAKE_TOOL})
    set(_bake_stale TRUE)
  endif()
endforeach()
if(_bake_stale)
  message(STATUS "Building the baked-data generator")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++2b -O1 -w
            -DTOML_HEADER_ONLY=1 -DTOML_ENABLE_UNRELEASED_FEATURES=1 -DTOML_EXCEPTIONS=0
            "-DTOML_ASSERT(expr)=static_assert(true)"
            -I${CMAKE_SOURCE_DIR}/src ${KELPDRIFT_BAKE_SOURCES} -o ${KELPDRIFT_BAKE_TOOL}
    RESULT_VARIABLE _bake_result)
  if(NOT _bake_result EQUAL 0)
    message(FATAL_ERROR "cant build the baked-data generator")
  endif()
endif()
# A changed generator or reader reconfigures, which rebuilds the generator.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELPDRIFT_BAKE_SOURCES} ${_bake_headers})

# kelpdrift_add_executable(target CONFIG file [ICON file] [OUTPUT_NAME name] [APP_PATH_FILE file])
# The executable of main, carrying CONFIG and ICON. OUTPUT_NAME defaults to
# the configuration's [app] binary.
function(kelpdrift_add_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CONFIG;ICON;OUTPUT_NAME;APP_PATH_FILE" "")
  if(NOT ARG_CONFIG)
    message(FATAL_ERROR "kelpdrift_add_executable(${target}) needs a CONFIG")
  endif()
  # Changing the configuration may change the executable's name.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_CONFIG})
  if(NOT ARG_OUTPUT_NAME)
    execute_process(COMMAND ${KELPDRIFT_BAKE_TOOL} binary ${ARG_CONFIG}
                    OUTPUT_VARIABLE ARG_OUTPUT_NAME RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0 OR ARG_OUTPUT_NAME STREQUAL "" OR ARG_OUTPUT_NAME MATCHES "[/\\\\]")
      set(ARG_OUTPUT_NAME kelpdrift)
    endif()
  endif()
  set(generated ${CMAKE_BINARY_DIR}/baked/${target}.cpp)
  set(icon_depends "")
  if(ARG_ICON)
    set(icon_depends ${ARG_ICON})
  endif()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/baked
    COMMAND ${KELPDRIFT_BAKE_TOOL} source ${ARG_CONFIG} "${ARG_ICON}" ${generated} ${PROJECT_VERSION}
    DEPENDS ${ARG_CONFIG} ${icon_depends} ${KELPDRIFT_BAKE_TOOL}
    COMMENT "Baking ${ARG_CONFIG} into ${target}"
    VERBATIM)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${generated})
  target_link_libraries(${target} PRIVATE kelpdrift_core)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  if(ARG_APP_PATH_FILE)
    file(GENERATE OUTPUT ${ARG_APP_PATH_FILE} CONTENT "$<TARGET_FILE:${target}>")
  endif()
endfunction()

kelpdrift_add_executable(kelpdrift_app
  CONFIG ${KELPDRIFT_CONFIG}
  ICON "${KELPDRIFT_ICON}"
  APP_PATH_FILE ${CMAKE_BINARY_DIR}/app_path.txt)
