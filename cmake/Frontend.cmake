# Builds the web frontend with Vite and packs its output into the host binary
# as a Brotli-compressed asset table.
set(BR_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(BR_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
file(GLOB_RECURSE BR_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${BR_FRONTEND_DIR}/app/* ${BR_FRONTEND_DIR}/model/* ${BR_FRONTEND_DIR}/board/*
  ${BR_FRONTEND_DIR}/analysis/* ${BR_FRONTEND_DIR}/play/* ${BR_FRONTEND_DIR}/archive/*
  ${BR_FRONTEND_DIR}/peer/* ${BR_FRONTEND_DIR}/shared/* ${BR_FRONTEND_DIR}/assets/* ${BR_FRONTEND_DIR}/public/*)
list(FILTER BR_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
set(BR_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
add_custom_command(
  OUTPUT ${BR_FRONTEND_STAMP}
  COMMAND npx vite build --logLevel warn --outDir ${BR_FRONTEND_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${BR_FRONTEND_STAMP}
  WORKING_DIRECTORY ${BR_FRONTEND_DIR}
  DEPENDS ${BR_FRONTEND_SOURCES} ${BR_FRONTEND_DIR}/index.html ${BR_FRONTEND_DIR}/vite.config.ts
          ${BR_FRONTEND_DIR}/package.json
  COMMENT "Building the web frontend")

add_executable(br_asset_pack tools/asset_pack.cpp)
target_link_libraries(br_asset_pack PRIVATE PkgConfig::BROTLI)

set(BR_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${BR_ASSETS_CPP}
  COMMAND br_asset_pack ${BR_FRONTEND_DIST} ${BR_ASSETS_CPP}
  DEPENDS br_asset_pack ${BR_FRONTEND_STAMP}
  COMMENT "Packing the frontend into the asset table")
add_custom_target(br_frontend DEPENDS ${BR_ASSETS_CPP})
