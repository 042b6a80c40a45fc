# The component hdf5-system, which installs the plugin into HDF5's default
# plugin folder, checked without writing to that folder:
#
#   cmake -DMODE=library|mounted -DBUILD=<build dir> -DDIR=<VRK_HDF5_DEFAULT_PLUGIN_DIR> -DWORK=<folder>
#         -DSEARCH_PATH=<vrk_hdf5_search_path> [-DPYTHON=<python3>] [-DH5DUMP=<h5dump> -DFILE=<stack.h5>]
#         -P check_default_dir.cmake
#
# library: the install with DESTDIR puts libvrk_hdf5.so, and nothing else, into
# DESTDIR/DIR; with no HDF5_PLUGIN_PATH, HDF5's search path (and h5py's, when
# PYTHON can import it) is DIR.
# mounted: in a mount namespace of its own, DIR's nearest existing folder is
# overlaid with a scratch layer, the installed plugin copied into DIR there,
# and h5dump (and h5py, never importing vrk) read a vrk dataset with no
# HDF5_PLUGIN_PATH. Says "vrk-check skipped" (and ctest skips it) where no mount namespace may be made.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

if(NOT IS_ABSOLUTE "${DIR}")
  message(FATAL_ERROR "HDF5's default plugin folder is not known (VRK_HDF5_DEFAULT_PLUGIN_DIR: '${DIR}')")
endif()
unset(ENV{HDF5_PLUGIN_PATH})
set(python_read [=[
import sys, h5py, numpy as np
with h5py.File(sys.argv[1], "r") as file:
    assert np.array_equal(file["vrk"][...], file["gzip"][...])
assert "vrk" not in sys.modules
]=])

if(MODE STREQUAL "library")
  file(REMOVE_RECURSE "${WORK}")
  run(${CMAKE_COMMAND} -E env DESTDIR=${WORK}/destdir ${CMAKE_COMMAND} --install ${BUILD} --component hdf5-system)
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK}/destdir ${WORK}/destdir/*)
  if(NOT installed STREQUAL "${DIR}/libvrk_hdf5.so" AND NOT "/${installed}" STREQUAL "${DIR}/libvrk_hdf5.so")
    message(FATAL_ERROR "the component hdf5-system installed '${installed}', not ${DIR}/libvrk_hdf5.so alone")
  endif()
  run(${SEARCH_PATH})
  string(REGEX REPLACE "\n$" "" searched "${output}")
  string(REPLACE "\n" ";" searched "${searched}")
  list(GET searched 0 first)
  if(NOT first STREQUAL DIR)
    message(FATAL_ERROR "with no HDF5_PLUGIN_PATH, HDF5 looks for plugins in '${searched}', not in ${DIR}")
  endif()
  if(PYTHON)
    execute_process(COMMAND ${PYTHON} -c "import h5py; print(h5py.h5pl.get(0).decode())"
      RESULT_VARIABLE result OUTPUT_VARIABLE h5py_first OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(result EQUAL 0 AND NOT h5py_first STREQUAL DIR)
      message(FATAL_ERROR "with no HDF5_PLUGIN_PATH, h5py looks for plugins in '${h5py_first}', not in ${DIR}")
    endif()
  endif()
elseif(MODE STREQUAL "mounted")
  set(plugin "${WORK}/destdir${DIR}/libvrk_hdf5.so")
  if(NOT EXISTS "${plugin}")
    message(FATAL_ERROR "${plugin} is missing: HDF5.DefaultFolder.library installs it")
  endif()
  file(REMOVE_RECURSE "${WORK}/layer")
  file(MAKE_DIRECTORY "${WORK}/layer")
  set(as_root "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    set(as_root --map-root-user)
  endif()
  execute_process(COMMAND unshare --mount --propagation private ${as_root} true RESULT_VARIABLE result
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message("vrk-check skipped: no mount namespace may be made here (unshare --mount)")
    return()
  endif()
  execute_process(COMMAND unshare --mount --propagation private ${as_root} ${CMAKE_COMMAND} -DMODE=inside
      -DDIR=${DIR} -DWORK=${WORK} -DPLUGIN=${plugin} -DPYTHON=${PYTHON} -DH5DUMP=${H5DUMP} -DFILE=${FILE}
      -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the check in a mount namespace failed (${result})")
  endif()
elseif(MODE STREQUAL "inside")
  # Here, in the namespace: nothing mounted is seen outside it, and the overlay's writes go to a tmpfs.
  set(existing "${DIR}")
  while(NOT IS_DIRECTORY "${existing}")
    get_filename_component(existing "${existing}" DIRECTORY)
  endwhile()
  if(existing STREQUAL "/")
    message(FATAL_ERROR "no folder above ${DIR} but / exists: nothing to overlay")
  endif()
  # Where these mounts are refused (an older kernel, in a user namespace), the check is skipped.
  execute_process(COMMAND mount -t tmpfs vrk-layer ${WORK}/layer RESULT_VARIABLE result)
  if(result EQUAL 0)
    file(MAKE_DIRECTORY ${WORK}/layer/upper ${WORK}/layer/work)
    execute_process(COMMAND mount -t overlay vrk-overlay
      -o lowerdir=${existing},upperdir=${WORK}/layer/upper,workdir=${WORK}/layer/work ${existing}
      RESULT_VARIABLE result)
  endif()
  if(NOT result EQUAL 0)
    message("vrk-check skipped: ${existing} could not be overlaid here")
    return()
  endif()
  file(MAKE_DIRECTORY "${DIR}")
  file(COPY "${PLUGIN}" DESTINATION "${DIR}")
  run(${H5DUMP} -d /vrk -y -w 0 ${FILE})
  if(NOT output MATCHES "2000, 2011, 2022, ")
    message(FATAL_ERROR "h5dump read other values from /vrk:\n${output}")
  endif()
  message(STATUS "h5dump read the vrk dataset with the plugin in ${DIR} and no HDF5_PLUGIN_PATH")
  if(PYTHON)
    execute_process(COMMAND ${PYTHON} -c "import h5py" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
      run(${PYTHON} -c "${python_read}" ${FILE})
      message(STATUS "h5py read it too, without importing vrk")
    endif()
  endif()
else()
  message(FATAL_ERROR "MODE must be library or mounted, not ${MODE}")
endif()
