# Lays out the sample installation from its UTF-8 sources, as the converter finds an
# installation on site: every text file in Shift_JIS (CP932) with CR LF line ends.
#   cmake -DSOURCE=<installation sources> -DOUT=<layout directory> -DICONV=<iconv> -DSED=<sed> -P layout.cmake
# Writes OUT/{page,local.jp,data,file,tlvn.exe} and OUT/expected/data (the data
# directory as one successful conversion run leaves it). Only these entries of OUT are
# replaced, so OUT may be a directory that also holds other files.

foreach(var SOURCE OUT ICONV SED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "layout.cmake needs -D${var}=...")
  endif()
endforeach()

# One text file: UTF-8 to CP932 (a character CP932 lacks fails the build), LF to CR LF.
function(convert_text src dst)
  get_filename_component(dir ${dst} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(
    COMMAND ${ICONV} -f UTF-8 -t CP932 ${src}
    COMMAND ${SED} -e "s/$/\\r/"
    OUTPUT_FILE ${dst}
    RESULTS_VARIABLE results
    ERROR_VARIABLE errors)
  foreach(rc ${results})
    if(NOT rc EQUAL 0)
      file(REMOVE ${dst})
      message(FATAL_ERROR "cannot convert ${src} to CP932 with CR LF: ${errors}")
    endif()
  endforeach()
endfunction()

# Every file below SOURCE/<from> becomes the same relative file below <to>.
function(convert_tree from to)
  file(GLOB_RECURSE files RELATIVE ${SOURCE}/${from} ${SOURCE}/${from}/*)
  foreach(f ${files})
    convert_text(${SOURCE}/${from}/${f} ${to}/${f})
  endforeach()
endfunction()

file(REMOVE_RECURSE ${OUT}/page ${OUT}/local.jp ${OUT}/data ${OUT}/file ${OUT}/tlvn.exe ${OUT}/expected)

convert_tree(page ${OUT}/page)
convert_tree(local.jp ${OUT}/local.jp)
convert_tree(data ${OUT}/data)
# The store keeps its backups in data/tmp; uploads and office images live below file.
file(MAKE_DIRECTORY ${OUT}/data/tmp ${OUT}/file)
# The converter refuses to run unless the portal program stands beside it.
file(TOUCH ${OUT}/tlvn.exe)

# The expected data directory: the sample data with the converted files laid over it.
file(COPY ${OUT}/data DESTINATION ${OUT}/expected)
convert_tree(expected/data ${OUT}/expected/data)
