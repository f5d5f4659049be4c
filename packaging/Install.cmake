# What `cmake --install` and the Debian package put where: qav in bin, the
# home pages and samples in lib/QAV, the manual page (compressed) in
# share/man/man1, the copyright and changelog in share/doc/qav.
# The pages and the manual page name the home page directory; the copies
# installed name QAV_LIBRARY_DIR, the one qav was built to look in.

set(qav_pages default.html remote.html headings.html lists.html glossary.html literal.html
              index.html)
set(qav_installed ${CMAKE_BINARY_DIR}/installed)

# A copy of a source file in which the default home page directory is
# replaced by QAV_LIBRARY_DIR, rewritten only when its content changes.
function(qav_installed_copy source target)
  file(READ ${CMAKE_SOURCE_DIR}/${source} text)
  string(REPLACE "/usr/local/lib/QAV" "${QAV_LIBRARY_DIR}" text "${text}")
  set(old "")
  if(EXISTS ${target})
    file(READ ${target} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${target} "${text}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/${source})
endfunction()

foreach(page ${qav_pages})
  qav_installed_copy(share/${page} ${qav_installed}/${page})
  list(APPEND qav_page_files ${qav_installed}/${page})
endforeach()
qav_installed_copy(qav.1 ${qav_installed}/qav.1)

# Manual pages and changelogs are installed compressed, as Debian has them:
# gzip -9 without a name or time stamp, so that the bytes do not depend on
# when they were built.
foreach(doc qav.1 changelog)
  if(doc STREQUAL qav.1)
    set(from ${qav_installed}/qav.1)
  else()
    set(from ${CMAKE_SOURCE_DIR}/packaging/changelog)
  endif()
  add_custom_command(OUTPUT ${qav_installed}/${doc}.gz
                     COMMAND gzip -9 -n -c ${from} > ${qav_installed}/${doc}.gz
                     DEPENDS ${from} VERBATIM)
  list(APPEND qav_compressed ${qav_installed}/${doc}.gz)
endforeach()
add_custom_target(qav_docs ALL DEPENDS ${qav_compressed})

install(TARGETS qav RUNTIME DESTINATION bin)
install(FILES ${qav_page_files} DESTINATION lib/QAV)
install(FILES ${qav_installed}/qav.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${qav_installed}/changelog.gz
        DESTINATION share/doc/qav)
# An install to another prefix than the one configured gives a qav that
# looks for its home page where there is none: say so.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(WARNING \"qav was configured for ${CMAKE_INSTALL_PREFIX}: installed in \${CMAKE_INSTALL_PREFIX}, it will not find its home page in \${CMAKE_INSTALL_PREFIX}/lib/QAV (configure with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX}).\")
  endif()")

# The Debian package (scripts/package.sh): everything above, installed under
# the configured prefix, with the dependencies that dpkg-shlibdeps finds for
# the libraries qav links against (the C library, libedit, which brings the
# tinfo that qav loads, zlib), and the packages of the libraries qav loads
# by name (so shlibdeps cannot see them): TLS, libidn2 and libpsl.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qav developers <qav@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hypertext browser for plain character terminals")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "qav fetches a document - a local file, or one reached over HTTP, anonymous
FTP, network news or Gopher - turns it into hypertext and writes it to the
terminal a page at a time. Every reference that leads somewhere carries a
bracketed number; typing the number follows it. Short commands page through
the document, list its references and the documents visited, go back, search
an index or go to an address. With -n the whole document goes to standard
output.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(qav_tls_library STREQUAL "libssl.so.1.1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl1.1 (>= 1.1.1)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl${qav_tls_major} (>= ${qav_tls_major}.0.0)")
endif()
# IDNA 2008 non-transitional lookups came with libidn2 2.0; psl_latest with
# libpsl 0.16.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libidn2-0 (>= 2.0.0), libpsl5 (>= 0.16.0)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
