# What `cmake --install` puts where (GNUInstallDirs), the icons made from the
# page's own drawing, and the Debian package built by CPack from the same
# rules. The test engine is a tool of the tests and stays out.
set(BR_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS brindlemar-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS br_shell_window LIBRARY DESTINATION ${BR_INSTALL_MODULE_DIR})

# The PostgreSQL runtime, where the installed host looks for it beside its
# executable. Left out: what is only for building against it (static
# libraries, pkg-config files, the extension build kit) and the Perl, Python
# and Tcl languages, which need interpreter libraries of another system and
# could not load here.
install(DIRECTORY ${BR_PG_RUNTIME_DIR}/bin ${BR_PG_RUNTIME_DIR}/lib ${BR_PG_RUNTIME_DIR}/share
        DESTINATION ${BR_INSTALL_PG_RUNTIME_DIR}
        USE_SOURCE_PERMISSIONS
        PATTERN "*.a" EXCLUDE
        PATTERN "pkgconfig" EXCLUDE
        PATTERN "pgxs" EXCLUDE
        PATTERN "*plperl*" EXCLUDE
        PATTERN "*plpython*" EXCLUDE
        PATTERN "pltcl*" EXCLUDE)

# The cluster a new store copies, made by the build from the same runtime.
install(DIRECTORY ${BR_CLUSTER_TEMPLATE_DIR}/ DESTINATION ${BR_INSTALL_CLUSTER_TEMPLATE_DIR})

install(FILES ${BR_PACKAGING_DIR}/${BR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BR_PACKAGING_DIR}/${BR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The menu icon in every size the hicolor theme asks for, rendered from the
# same drawing as the window icon and the favicon; the 32 px one is the
# window's own, rendered with the window module.
set(BR_ICON_SIZES 16 24 32 48 64 128 256)
set(BR_ICON_FILES)
foreach(size IN LISTS BR_ICON_SIZES)
  set(png ${BR_ICON_DIR}/${size}x${size}/${BR_APP_ID}.png)
  if(NOT size EQUAL 32)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_ICON_DIR}/${size}x${size}
      COMMAND ${BR_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${BR_ICON_SVG}
      DEPENDS ${BR_ICON_SVG}
      COMMENT "Rendering the ${size} px icon")
    list(APPEND BR_ICON_FILES ${png})
  endif()
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(br_icons ALL DEPENDS ${BR_ICON_FILES})
install(FILES ${BR_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${BR_APP_ID}.svg)

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlemar-desktop)
set(CPACK_PACKAGE_VENDOR Brindlemar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backgammon against engine bots or a friend, with match review")
set(CPACK_PACKAGE_DESCRIPTION
    "Brindlemar Desktop plays backgammon matches on its board against a bot run by an analysis engine, or between two players at the same board, grades played turns and keeps matches in a local store.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brindlemar <support@${BR_VENDOR_HOST}>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://${BR_VENDOR_HOST}/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Links from the page open in the system browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
# The package takes the tree as built; the tests build it first, so packing
# need not build everything again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)

# The install tree and the package, checked as a user's machine would see them.
add_test(NAME packaging.install
         COMMAND ${BR_PACKAGING_DIR}/install_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_BINDIR}
                 ${BR_INSTALL_PG_RUNTIME_DIR} ${CMAKE_INSTALL_DATADIR})
add_test(NAME packaging.deb COMMAND ${BR_PACKAGING_DIR}/deb_check.sh ${CMAKE_BINARY_DIR} ${BR_INSTALL_PG_RUNTIME_DIR})
set_tests_properties(packaging.install packaging.deb PROPERTIES TIMEOUT 900)
