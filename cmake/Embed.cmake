# skyvane_embed(TARGET name ROOT dir FILES f1 f2 ... NAMESPACE ns)
# Builds the files into a static library, each under its path relative to ROOT, with the
# assembler's .incbin so large files cost nothing at configure time. The library offers
# `const std::vector<skyvane::embed::File>& ns::Files()`.
function(skyvane_embed)
  cmake_parse_arguments(E "" "TARGET;ROOT;NAMESPACE" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_embedded.cc)
  set(body "#include \"lib/embed/embed.h\"\n\n")
  set(table "")
  set(i 0)
  foreach(file IN LISTS E_FILES)
    file(RELATIVE_PATH rel ${E_ROOT} ${file})
    set(sym "skyvane_embed_${E_TARGET}_${i}")
    string(APPEND body "asm(\".section .rodata\\n.balign 16\\n.global ${sym}\\n${sym}:\\n.incbin \\\"${file}\\\"\\n.global ${sym}_end\\n${sym}_end:\\n.byte 0\\n.previous\\n\");\n")
    string(APPEND body "extern \"C\" const char ${sym}[];\nextern \"C\" const char ${sym}_end[];\n")
    string(APPEND table "      {\"${rel}\", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND body "\nnamespace ${E_NAMESPACE} {\nconst std::vector<skyvane::embed::File>& Files() {\n  static const std::vector<skyvane::embed::File> files{\n${table}  };\n  return files;\n}\n}  // namespace ${E_NAMESPACE}\n")
  file(GENERATE OUTPUT ${out} CONTENT "${body}")
  add_library(${E_TARGET} STATIC ${out})
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${E_FILES}")
  target_include_directories(${E_TARGET} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# skyvane_precompress(TARGET name ROOT dir FILES f1 f2 ... NAMESPACE ns)
# Like skyvane_embed, for the gzip and brotli forms of those FILES that are text (scripts, style
# sheets, markup, JSON, SVG): each is compressed once, at build time, and built in under its path
# relative to ROOT with ".gz" or ".br" added. Files of other kinds are left out.
function(skyvane_precompress)
  cmake_parse_arguments(P "" "TARGET;ROOT;NAMESPACE" "FILES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${P_TARGET})
  set(outputs "")
  foreach(file IN LISTS P_FILES)
    if(NOT file MATCHES "\\.(js|mjs|css|json|html|svg|txt|map)$")
      continue()
    endif()
    file(RELATIVE_PATH rel ${P_ROOT} ${file})
    set(prefix ${dir}/${rel})
    get_filename_component(parent ${prefix} DIRECTORY)
    add_custom_command(OUTPUT ${prefix}.gz ${prefix}.br
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${parent}
                       COMMAND skyvane-precompress ${file} ${prefix}
                       DEPENDS skyvane-precompress ${file}
                       COMMENT "Compressing ${rel}" VERBATIM)
    list(APPEND outputs ${prefix}.gz ${prefix}.br)
  endforeach()
  skyvane_embed(TARGET ${P_TARGET} ROOT ${dir} FILES ${outputs} NAMESPACE ${P_NAMESPACE})
  # Listed as sources so that the build runs the commands that make them.
  target_sources(${P_TARGET} PRIVATE ${outputs})
endfunction()
