# hub/cloud: cloud document, download service, module installation and the
# version check. Included by hub/CMakeLists.txt right after tovu_hub.
target_sources(tovu_hub PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cloud_document.cc
  ${CMAKE_CURRENT_LIST_DIR}/cloud_parts.cc
  ${CMAKE_CURRENT_LIST_DIR}/cloud_tables.cc
  ${CMAKE_CURRENT_LIST_DIR}/curl_global.cc
  ${CMAKE_CURRENT_LIST_DIR}/download_file_thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_service.cc
  ${CMAKE_CURRENT_LIST_DIR}/download_moudle.cc
  ${CMAKE_CURRENT_LIST_DIR}/package_installer.cc
  ${CMAKE_CURRENT_LIST_DIR}/package_unpack.cc
  ${CMAKE_CURRENT_LIST_DIR}/version_check.cc
)
target_link_libraries(tovu_hub PUBLIC PkgConfig::CURL PkgConfig::LIBZIP PkgConfig::JSONCPP)
# MakeCloudParts comes from here: the main window's stand-in is left out.
set(TOVU_HUB_CLOUD_PARTS ON)

# Against a real web service (HTTP and HTTPS with a test CA).
tovu_test(hub_cloud_test LABEL integration
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cloud_test_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/cloud_document_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/download_file_thread_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/http_service_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/package_installer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/package_unpack_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/version_check_test.cc
  LIBS tovu_hub tovu_test_service)
target_compile_definitions(hub_cloud_test PRIVATE
  TOVU_SERVICE_BIN="$<$<TARGET_EXISTS:tovu_service>:$<TARGET_FILE:tovu_service>>")

# Driver of bench/install_package.sh: one package installed as the hub does.
add_executable(cloud_install_bench ${CMAKE_CURRENT_LIST_DIR}/install_bench_main.cc)
target_link_libraries(cloud_install_bench PRIVATE tovu_hub)
