# CPack's settings for the macOS archive, read by packaging/macos/pack.sh with
# cpack --config; it gives the staged folder (CPACK_INSTALLED_DIRECTORIES), the version and the
# file name. Times come from SOURCE_DATE_EPOCH, owners are root's (pack.sh packs as root, or as
# root of a user namespace), modes are the staged files' after pack.sh has set them.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME orbelin)
set(CPACK_PACKAGE_VENDOR "Orbelin Devices")
set(CPACK_PACKAGE_DESCRIPTION
    "The Orbelin plugin: a browser native-messaging host for USB payment-card readers")
# One top folder, named as the archive, holding bin/ and share/: unpacked as it is, it is a
# folder of its own; with --strip-components 1, a prefix such as /usr/local.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
