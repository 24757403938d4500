# Runs xgettext over the program's sources (script mode, so that files added since the last
# configure are found too), then adds the texts of the desktop entry and the AppStream metainfo:
#   cmake -DXGETTEXT=<xgettext> -DSOURCE_DIR=<repository> -DOUTPUT=<pot> -DVERSION=<x.y.z>
#         -P extract_pot.cmake
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
get_filename_component(outputDir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${outputDir})
set(common --from-code=UTF-8 --package-name=varnel-config --package-version=${VERSION}
           --sort-by-file --output=${OUTPUT})
execute_process(
    COMMAND ${XGETTEXT} --language=C++ --keyword=_ --keyword=wxTRANSLATE --keyword=wxPLURAL:1,2
            --keyword=UI_TEXT --add-comments=TRANSLATORS: ${common} ${sources}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "xgettext failed (${result})")
endif()

# The desktop entry (Name, GenericName, Comment, Keywords).
execute_process(
    COMMAND ${XGETTEXT} --join-existing --language=Desktop ${common}
            resources/varnel-config.desktop
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "xgettext failed on the desktop entry (${result})")
endif()

# The metainfo's template is not named *.metainfo.xml, so xgettext is given the rules for it: those
# of gettext's own data folder, beside the xgettext program.
get_filename_component(prefix ${XGETTEXT} DIRECTORY)
get_filename_component(prefix ${prefix} DIRECTORY)
file(GLOB itsRules ${prefix}/share/gettext/its/metainfo.its ${prefix}/share/gettext-*/its/metainfo.its)
if(NOT itsRules)
    message(FATAL_ERROR "No metainfo.its beside ${XGETTEXT}: gettext's data files are missing")
endif()
list(GET itsRules 0 itsRules)
file(GLOB metainfo RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/resources/*.metainfo.xml.in)
execute_process(
    COMMAND ${XGETTEXT} --join-existing --its=${itsRules} ${common} ${metainfo}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "xgettext failed on the metainfo (${result})")
endif()
