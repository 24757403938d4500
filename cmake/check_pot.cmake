# Fails when the committed template is not what the sources give now (run the `pot` target and
# commit the result). The creation date is left out of the comparison.
#   cmake -DXGETTEXT=... -DSOURCE_DIR=... -DVERSION=... -DCOMMITTED=<pot> -DFRESH=<scratch pot>
#         -P check_pot.cmake
execute_process(
    COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${XGETTEXT} -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${FRESH}
            -DVERSION=${VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/extract_pot.cmake
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Extracting the texts failed (${result})")
endif()

function(read_without_date file out)
    file(READ ${file} text)
    string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_without_date(${COMMITTED} committed)
read_without_date(${FRESH} fresh)
if(NOT committed STREQUAL fresh)
    execute_process(COMMAND diff -u ${COMMITTED} ${FRESH})
    message(FATAL_ERROR "${COMMITTED} is out of date: run `cmake --build <build> --target pot` "
                        "and commit it (the fresh one: ${FRESH})")
endif()
message(STATUS "${COMMITTED} is up to date")
