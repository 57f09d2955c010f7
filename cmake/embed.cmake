# Writes OUT, a C++ file defining one zero-terminated array per file in FILES,
# named H_<name with dots as underscores> (libc.c becomes H_libc_c).
set(code "// Generated from lib/ at build time; edit the files there.\n")
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  string(REPLACE "." "_" ident "H_${name}")
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND code "extern const char ${ident}[];\nconst char ${ident}[] = {\n${bytes}0};\n")
endforeach()
file(WRITE ${OUT}.tmp "${code}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
