# The Linux form of the application bundle: both executables in the
# prefix's bin (kestrova hands the window to kestrova-desktop beside it),
# the module libraries they load when first needed in lib/kestrova, a
# desktop entry that opens PDF and .tex files, and the icon where desktop
# environments look for it.
include(GNUInstallDirs)

set(KESTROVA_INSTALL_MODULE_DIR lib/kestrova)
install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set_target_properties(kestrova PROPERTIES INSTALL_RPATH "$ORIGIN/../${KESTROVA_INSTALL_MODULE_DIR}")
if(TARGET kestrova-desktop)
  install(TARGETS kestrova-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_target_properties(kestrova-desktop PROPERTIES INSTALL_RPATH "$ORIGIN/../${KESTROVA_INSTALL_MODULE_DIR}")
endif()
get_property(_loaded_modules GLOBAL PROPERTY KESTROVA_LOADED_MODULES)
install(TARGETS ${_loaded_modules} LIBRARY DESTINATION ${KESTROVA_INSTALL_MODULE_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/kestrova.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The page build draws the icon; without the page build there is none.
if(DEFINED KV_WEB_DIST)
  install(FILES ${KV_WEB_DIST}/icons/icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME kestrova.png
          OPTIONAL)
endif()
