# The page: `npm ci` (only when the lockfile changed), `npm run build` into dist/,
# then the embedder writes the Brotli-compressed asset table compiled into the app.

find_program(NPM_EXECUTABLE npm REQUIRED)
set(PARLEVO_WEB_DIR "${CMAKE_SOURCE_DIR}/web")
# Each build tree builds the page into its own dist/, for the page carries the
# tree's service origin; a plain `npm run build` in web/ writes the top-level dist/.
set(PARLEVO_DIST_DIR "${CMAKE_BINARY_DIR}/dist")
set(PARLEVO_NPM_FLAGS --cache "${PARLEVO_CACHE_DIR}/npm" --prefer-offline --no-audit --no-fund)

set(web_installed "${PARLEVO_WEB_DIR}/node_modules/.package-lock.json")
add_custom_command(
  OUTPUT "${web_installed}"
  COMMAND "${NPM_EXECUTABLE}" ci ${PARLEVO_NPM_FLAGS} --loglevel=error
  DEPENDS "${PARLEVO_WEB_DIR}/package-lock.json" "${PARLEVO_WEB_DIR}/package.json"
  WORKING_DIRECTORY "${PARLEVO_WEB_DIR}"
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
     "${PARLEVO_WEB_DIR}/src/*" "${PARLEVO_WEB_DIR}/public/*")
list(FILTER web_sources EXCLUDE REGEX "\\.test\\.tsx?$")
set(web_built "${CMAKE_BINARY_DIR}/web-page.stamp")
add_custom_command(
  OUTPUT "${web_built}"
  COMMAND "${CMAKE_COMMAND}" -E env "PARLEVO_SERVICE_ORIGIN=${PARLEVO_SERVICE_ORIGIN}" "PARLEVO_DIST_DIR=${PARLEVO_DIST_DIR}"
          "${NPM_EXECUTABLE}" run build --silent
  COMMAND "${CMAKE_COMMAND}" -E touch "${web_built}"
  DEPENDS "${web_installed}" ${web_sources} "${CMAKE_BINARY_DIR}/CMakeCache.txt"
          "${PARLEVO_WEB_DIR}/index.html" "${PARLEVO_WEB_DIR}/vite.config.ts"
          "${PARLEVO_WEB_DIR}/tsconfig.json"
  WORKING_DIRECTORY "${PARLEVO_WEB_DIR}"
  COMMENT "Building the page into dist/"
  VERBATIM)
add_custom_target(web_page DEPENDS "${web_built}")

# Files the app cannot run without; the embedder fails the build when one is missing.
# (the scripts and the stylesheet carry content hashes in their names and are
# checked by count in the page's own browser tests).
set(PARLEVO_REQUIRED_ASSETS
  /index.html /favicon.ico
  /assets/plv--logo.svg /assets/ondacast--mark.svg /assets/og-image.jpg /assets/favicon.png
  /assets/apple-touch-icon.png /assets/favicon-32x32.png /assets/favicon-16x16.png
  /assets/font/Inter-Regular.woff2 /assets/font/Inter-Regular.woff
  /assets/font/Inter-Italic.woff2 /assets/font/Inter-Italic.woff
  /assets/font/Inter-SemiBold.woff2 /assets/font/Inter-SemiBold.woff
  /assets/font/Inter-Bold.woff2 /assets/font/Inter-Bold.woff)
