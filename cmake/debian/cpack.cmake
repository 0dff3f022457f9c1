# Read by cpack (CPACK_PROJECT_CONFIG_FILE): dpkg-shlibdeps, which the DEB
# generator runs, looks for the libraries of the packages' architecture and
# reads them with that CPU's objdump.
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
