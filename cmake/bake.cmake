add_executable(kelpdrift_app ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
target_link_libraries(kelpdrift_app PRIVATE kelpdrift_core)
