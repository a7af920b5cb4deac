# The two fonts carried in the executable: Noto Sans Mono whole, and the
# check mark and ballot cross cut out of Noto Sans Symbols 2. Both are pulled
# into one object file with .incbin, which is faster to build than a
# half-megabyte array literal.
set(KELPDRIFT_FONT_MONO "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf" CACHE FILEPATH
    "Noto Sans Mono Regular, embedded whole")
set(KELPDRIFT_FONT_SYMBOLS "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf" CACHE FILEPATH
    "Noto Sans Symbols 2 Regular, of which a subset is embedded")

set(kelpdrift_font_dir "${CMAKE_BINARY_DIR}/fonts")
set(kelpdrift_symbols_subset "${kelpdrift_font_dir}/NotoSansSymbols2-subset.ttf")
file(MAKE_DIRECTORY "${kelpdrift_font_dir}")

# The python3 first on PATH may lack fontTools; the Debian one has it.
add_custom_command(
  OUTPUT "${kelpdrift_symbols_subset}"
  COMMAND /usr/bin/pyftsubset "${KELPDRIFT_FONT_SYMBOLS}" --unicodes=U+2713,U+2717
          "--output-file=${kelpdrift_symbols_subset}"
  DEPENDS "${KELPDRIFT_FONT_SYMBOLS}"
  COMMENT "Cutting the symbol font down to its two glyphs"
  VERBATIM)

set(KELPDRIFT_FONT_MONO_PATH "${KELPDRIFT_FONT_MONO}")
set(KELPDRIFT_FONT_SYMBOLS_PATH "${kelpdrift_symbols_subset}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/embedded_fonts.cpp.in"
               "${kelpdrift_font_dir}/embedded_fonts.cpp" @ONLY)

add_library(kelpdrift_fonts OBJECT "${kelpdrift_font_dir}/embedded_fonts.cpp" "${kelpdrift_symbols_subset}")
target_include_directories(kelpdrift_fonts PRIVATE "${CMAKE_SOURCE_DIR}/src")
set_source_files_properties("${kelpdrift_font_dir}/embedded_fonts.cpp" PROPERTIES
  OBJECT_DEPENDS "${KELPDRIFT_FONT_MONO};${kelpdrift_symbols_subset}")
target_sources(kelpdrift_core PRIVATE $<TARGET_OBJECTS:kelpdrift_fonts>)
