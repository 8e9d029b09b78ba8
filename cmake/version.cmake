# The one place the release's version is written. The module's registration,
# its About text, `ferrowisp --version`, the Windows version resource and both
# packages read it: the top-level project() takes it, and
# ferrowisp_version_header() writes it for the C++ code as
# <dir>/ferrowisp_version.h.
#
# The module's packed version (entry/identity.h) asserts what these numbers
# pack to, so a new version is a deliberate change in both.
set(FERROWISP_VERSION 1.10.0)

# The product's strings in the Windows version resource and the packages.
set(FERROWISP_PRODUCT_NAME "Ferrowisp")
set(FERROWISP_COMPANY "Ferrowisp developers")
set(FERROWISP_DESCRIPTION "Ferrowisp wire removal effect")
set(FERROWISP_COPYRIGHT "Copyright 2026 Ferrowisp developers. All rights reserved.")

string(REPLACE "." ";" _ferrowisp_version_parts ${FERROWISP_VERSION})
list(GET _ferrowisp_version_parts 0 FERROWISP_VERSION_MAJOR)
list(GET _ferrowisp_version_parts 1 FERROWISP_VERSION_MINOR)
list(GET _ferrowisp_version_parts 2 FERROWISP_VERSION_PATCH)

# Writes ferrowisp_version.h into `dir` and puts `dir` on every target's
# include path in the calling directory and below.
function(ferrowisp_version_header dir)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ferrowisp_version.h.in
                 ${dir}/ferrowisp_version.h @ONLY)
  include_directories(${dir})
endfunction()
