# What the program carries besides its code: the icon built into the executable, the desktop
# entry and icons it installs, and the `pot` target that extracts the message catalogue template.
# Included from the top CMakeLists.txt after src/, so that the varnel_gui target exists.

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
        install(FILES ${PROJECT_SOURCE_DIR}/resources/varnel-config.desktop
                DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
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

# cmake --build <dir> --target pot: every text marked for translation in src/ goes into
# po/varnel-config.pot, the template translators start a catalogue from.
find_program(XGETTEXT_EXECUTABLE xgettext)
if(XGETTEXT_EXECUTABLE)
    add_custom_target(pot
        COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${XGETTEXT_EXECUTABLE}
                -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${PROJECT_SOURCE_DIR}/po/varnel-config.pot
                -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/extract_pot.cmake
        COMMENT "Extracting translatable texts into po/varnel-config.pot"
        VERBATIM)
endif()
