# ONNX Runtime as laid out by scripts/bootstrap: third_party/onnxruntime/{include,lib}.
set(SELVANO_ORT_ROOT "${PROJECT_SOURCE_DIR}/third_party/onnxruntime"
    CACHE PATH "Folder holding the ONNX Runtime include/ and lib/ folders")

set(_ort_lib "${SELVANO_ORT_ROOT}/lib/libonnxruntime.so.1")
if(EXISTS "${_ort_lib}" AND EXISTS "${SELVANO_ORT_ROOT}/include/onnxruntime_cxx_api.h")
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${_ort_lib}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${SELVANO_ORT_ROOT}/include")
  # Programs find the library beside them once installed; in the build tree CMake
  # adds the third_party folder to the build rpath.
  set(SELVANO_HAVE_ORT ON)
else()
  message(FATAL_ERROR "ONNX Runtime not found in ${SELVANO_ORT_ROOT}: run scripts/bootstrap first")
endif()
