# frontis_resource_tree(<dir>): the front-panel program's resource directory
# in the build tree, made by the target frontis_resources: the fonts under the
# names the program opens, as links to the installed font files, and
# "layouts" linking the tree's res/layouts. Sets FRONTIS_RESOURCE_DIR to <dir>
# for the whole build (the benchmarks use it too). The fonts are looked up at
# configure time; a missing one fails configuration.

# _frontis_font(<variable> <file> <folder>): <variable> = <folder>/<file>.
function(_frontis_font variable file folder)
  find_file(${variable} ${file} PATHS ${folder} NO_DEFAULT_PATH)
  if(NOT ${variable})
    message(FATAL_ERROR "Font ${file} not found in ${folder}: run scripts/setup.sh")
  endif()
endfunction()

function(frontis_resource_tree dir)
  set(debian_fonts /usr/share/fonts/truetype)
  set(fontawesome ${PROJECT_SOURCE_DIR}/third_party/fontawesome/webfonts)
  _frontis_font(FRONTIS_FONT_ROBOTO Roboto-Bold.ttf ${debian_fonts}/roboto/unhinted/RobotoTTF)
  _frontis_font(FRONTIS_FONT_FA_REGULAR fa-regular-400.ttf ${fontawesome})
  _frontis_font(FRONTIS_FONT_FA_SOLID fa-solid-900.ttf ${fontawesome})
  _frontis_font(FRONTIS_FONT_EMOJI NotoColorEmoji.ttf ${debian_fonts}/noto)
  _frontis_font(FRONTIS_FONT_NOTO_DISPLAY NotoSansDisplay-Bold.ttf ${debian_fonts}/noto)

  # Source and link name, pairwise.
  set(links
    ${FRONTIS_FONT_ROBOTO} fonts/roboto/Roboto-Bold.ttf
    ${FRONTIS_FONT_FA_REGULAR} fonts/font-awesome/fa-regular-400.ttf
    ${FRONTIS_FONT_FA_SOLID} fonts/font-awesome/fa-solid-900.ttf
    ${FRONTIS_FONT_EMOJI} fonts/noto-emoji/NotoColorEmoji.ttf
    ${FRONTIS_FONT_NOTO_DISPLAY} fonts/noto-sans-display/NotoSansDisplay-Bold.ttf
    ${PROJECT_SOURCE_DIR}/res/layouts layouts)
  set(commands)
  while(links)
    list(POP_FRONT links source name)
    get_filename_component(folder ${dir}/${name} DIRECTORY)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${source} ${dir}/${name})
  endwhile()
  # Runs on every build, so a removed or stale link comes back.
  add_custom_target(frontis_resources ALL ${commands} VERBATIM)
  set(FRONTIS_RESOURCE_DIR ${dir} CACHE INTERNAL "The front-panel program's resource tree in the build")
endfunction()
