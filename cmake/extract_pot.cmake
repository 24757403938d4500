# Runs xgettext over the program's sources (script mode, so that files added since the last
# configure are found too):
#   cmake -DXGETTEXT=<xgettext> -DSOURCE_DIR=<repository> -DOUTPUT=<pot> -DVERSION=<x.y.z>
#         -P extract_pot.cmake
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
get_filename_component(outputDir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${outputDir})
execute_process(
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=wxTRANSLATE
            --keyword=wxPLURAL:1,2 --keyword=UI_TEXT --add-comments=TRANSLATORS: --package-name=varnel-config
            --package-version=${VERSION} --sort-by-file --output=${OUTPUT} ${sources}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "xgettext failed (${result})")
endif()
