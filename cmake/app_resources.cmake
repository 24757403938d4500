# What the program carries besides its code: the icon built into the executable, the desktop
# entry, metainfo and icons it installs, and the `pot` target that extracts the message catalogue
# template.
# Included from the top CMakeLists.txt after src/, so that the varnel_gui target exists.

# The desktop entry and the AppStream metainfo as installed: the metainfo given the version and
# addresses, then both given the translations of every language in po/LINGUAS (msgfmt merges
# them in; with no language listed, or without msgfmt, they stay in English). Sets
# varnelDesktopFile and varnelMetainfoFile to the files to install.
set(VARNEL_REPOSITORY_URL "https://git.example.org/varnel/varnel-config" CACHE STRING
    "Public address of the project's repository (placeholder): the homepage; the screenshot's base")
function(varnel_translated_desktop_files)
    set(poDir ${PROJECT_SOURCE_DIR}/po)
    set(outDir ${CMAKE_CURRENT_BINARY_DIR}/resources)
    set(metainfoName io.github.varnel.varnel_config.metainfo.xml)
    # The README's screenshot as a web address: GitHub and GitLab, among others, serve a file of a
    # branch under <repository>/raw/<branch>/.
    set(VARNEL_SCREENSHOT_URL "${VARNEL_REPOSITORY_URL}/raw/main/docs/screenshot-connected.png")
    configure_file(${PROJECT_SOURCE_DIR}/resources/${metainfoName}.in
                   ${outDir}/english/${metainfoName} @ONLY)

    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${poDir}/LINGUAS)
    file(STRINGS ${poDir}/LINGUAS linguas REGEX "^[^#]")
    string(REGEX MATCHALL "[^ \t]+" linguas "${linguas}")
    set(poFiles)
    foreach(language IN LISTS linguas)
        list(APPEND poFiles ${poDir}/${language}.po)
    endforeach()

    find_package(Gettext)
    if(GETTEXT_MSGFMT_EXECUTABLE)
        add_custom_command(
            OUTPUT ${outDir}/varnel-config.desktop ${outDir}/${metainfoName}
            COMMAND ${GETTEXT_MSGFMT_EXECUTABLE} --desktop
                    --template=${PROJECT_SOURCE_DIR}/resources/varnel-config.desktop -d ${poDir}
                    -o ${outDir}/varnel-config.desktop
            COMMAND ${GETTEXT_MSGFMT_EXECUTABLE} --xml --template=${outDir}/english/${metainfoName}
                    -d ${poDir} -o ${outDir}/${metainfoName}
            DEPENDS ${PROJECT_SOURCE_DIR}/resources/varnel-config.desktop
                    ${outDir}/english/${metainfoName} ${poDir}/LINGUAS ${poFiles}
            COMMENT "Translating the desktop entry and the metainfo"
            VERBATIM)
        add_custom_target(varnel_desktop_files ALL
                          DEPENDS ${outDir}/varnel-config.desktop ${outDir}/${metainfoName})
        set(varnelDesktopFile ${outDir}/varnel-config.desktop PARENT_SCOPE)
        set(varnelMetainfoFile ${outDir}/${metainfoName} PARENT_SCOPE)
    else()
        message(STATUS "msgfmt not found: the desktop entry and metainfo are installed untranslated")
        set(varnelDesktopFile ${PROJECT_SOURCE_DIR}/resources/varnel-config.desktop PARENT_SCOPE)
        set(varnelMetainfoFile ${outDir}/english/${metainfoName} PARENT_SCOPE)
    endif()
endfunction()

if(TARGET varnel_gui)
    # The window icon comes from PNGs compiled into the program (Windows takes IDI_APPICON from
    # resources/varnel_config.rc instead).
    set(appIconDir ${PROJECT_SOURCE_DIR}/resources/icons)
    set(appIconPngs ${appIconDir}/varnel_config_16.png ${appIconDir}/varnel_config_32.png
                    ${appIconDir}/varnel_config_48.png ${appIconDir}/varnel_config_64.png)
    set(appIconDirGenerated ${CMAKE_CURRENT_BINARY_DIR}/generated/app_icon)
    set(appIconHeader ${appIconDirGenerated}/app/app_icon_png.h)
    add_custom_command(
        OUTPUT ${appIconHeader}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${appIconHeader} -DNAME=appIconPngs
                "-DINPUTS=${appIconPngs}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_png.cmake
        DEPENDS ${appIconPngs} ${PROJECT_SOURCE_DIR}/cmake/embed_png.cmake
        COMMENT "Embedding the application icon"
        VERBATIM)
    add_custom_target(varnel_app_icon DEPENDS ${appIconHeader})
    add_dependencies(varnel_gui varnel_app_icon)
    target_include_directories(varnel_gui PRIVATE ${appIconDirGenerated})

    if(UNIX AND NOT APPLE)
        include(GNUInstallDirs)
        varnel_translated_desktop_files()
        install(FILES ${varnelDesktopFile} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
        install(FILES ${varnelMetainfoFile} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
        foreach(size 16 32 48 64 128 256)
            install(FILES ${appIconDir}/varnel_config_${size}.png
                    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                    RENAME varnel-config.png)
        endforeach()
        install(FILES ${PROJECT_SOURCE_DIR}/resources/varnel_config.svg
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
                RENAME varnel-config.svg)
    endif()
endif()

# cmake --build <dir> --target pot: every text marked for translation in src/, and the translatable
# texts of the desktop entry and the metainfo, go into po/varnel-config.pot, the template
# translators start a catalogue from.
find_program(XGETTEXT_EXECUTABLE xgettext)
if(XGETTEXT_EXECUTABLE)
    add_custom_target(pot
        COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${XGETTEXT_EXECUTABLE}
                -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${PROJECT_SOURCE_DIR}/po/varnel-config.pot
                -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/extract_pot.cmake
        COMMENT "Extracting translatable texts into po/varnel-config.pot"
        VERBATIM)
endif()
