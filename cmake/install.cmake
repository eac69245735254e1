# The Linux form of the application bundle: both executables in the
# prefix's bin (kestrova hands the window to kestrova-desktop beside it),
# a desktop entry that opens PDF and .tex files, and the icon where desktop
# environments look for it.
include(GNUInstallDirs)

install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kestrova-desktop)
  install(TARGETS kestrova-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/kestrova.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The page build draws the icon; without the page build there is none.
if(DEFINED KV_WEB_DIST)
  install(FILES ${KV_WEB_DIST}/icons/icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME kestrova.png
          OPTIONAL)
endif()
