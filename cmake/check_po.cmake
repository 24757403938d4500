# Fails unless every catalogue po/<lang>.po passes `msgfmt -c` and translates every text of the
# template: no untranslated and no fuzzy entry, measured after merging it with the template, so a
# text added to the sources and not yet translated fails too.
#   cmake -DMSGFMT=... -DMSGMERGE=... -DPO_DIR=<po> -DWORK_DIR=<scratch> -P check_po.cmake
file(GLOB catalogues ${PO_DIR}/*.po)
if(NOT catalogues)
    message(STATUS "No catalogues in ${PO_DIR}")
    return()
endif()
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
foreach(po IN LISTS catalogues)
    get_filename_component(lang ${po} NAME_WE)
    execute_process(COMMAND ${MSGFMT} -c --statistics -o ${WORK_DIR}/${lang}.mo ${po}
                    RESULT_VARIABLE checked ERROR_VARIABLE checkText)
    execute_process(COMMAND ${MSGMERGE} --quiet --no-fuzzy-matching -o ${WORK_DIR}/${lang}.po
                            ${po} ${PO_DIR}/varnel-config.pot
                    RESULT_VARIABLE merged ERROR_VARIABLE mergeText)
    execute_process(COMMAND ${MSGFMT} --statistics -o ${WORK_DIR}/${lang}-merged.mo
                            ${WORK_DIR}/${lang}.po
                    RESULT_VARIABLE counted ERROR_VARIABLE statistics)
    string(STRIP "${checkText}" checkText)
    string(STRIP "${statistics}" statistics)
    message(STATUS "${lang}: ${statistics}")
    if(NOT checked EQUAL 0)
        list(APPEND failures "${lang}.po fails msgfmt -c: ${checkText}")
    elseif(NOT merged EQUAL 0 OR NOT counted EQUAL 0)
        list(APPEND failures "${lang}.po could not be merged with the template: ${mergeText}")
    elseif(statistics MATCHES "untranslated|fuzzy" OR checkText MATCHES "untranslated|fuzzy")
        list(APPEND failures "${lang}.po is not complete: ${statistics}")
    endif()
endforeach()
if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${failures}")
endif()
