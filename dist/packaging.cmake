# The Debian packages, built by scripts/package.sh through CPack:
#   vellox      the library, vx, vellox and everything `cmake --install` puts beside them
#   vellox-dev  the header and the unversioned link name of libvellox
# Library dependencies come from dpkg-shlibdeps; only what the programs load at run time without
# linking to it (the libraries the engine opens on first use, Qt's plugins) is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellox)
set(CPACK_PACKAGE_VENDOR "Vellox")
set(CPACK_PACKAGE_CONTACT "Vellox developers <vellox@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvellox.so.0 is in the package itself; dpkg-shlibdeps looks for it in the staging tree.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME vellox)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "archive utility for ZIP, 7z, RAR and tar
Vellox opens, browses, searches, previews, tests, extracts and creates
ZIP, 7z, RAR, tar and single-stream archives. This package holds the Qt
application (vellox), the command line (vx) and the engine library.")
string(REGEX MATCH "^[0-9]+" vx_icu_major "${VX_LAZY_icu-uc_VERSION}")
set(vx_opened_later "libssl3, libarchive13, libicu${vx_icu_major}, libb2-1")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "${vx_opened_later}")
if(TARGET vellox_app)
  # The platform plugins (X11, Wayland) and the SVG plugin for the icon are loaded, not linked.
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "${vx_opened_later}, qt6-qpa-plugins, libqt6svg6")
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk")
  # GNOME Files loads the menu extension through it.
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "python3-nautilus")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME vellox-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vellox (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Vellox engine library: development files
The C header of libvellox (nine functions taking and giving JSON) and the
link name to build programs against it.")

include(CPack)
