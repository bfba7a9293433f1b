# Compiled-in settings: one place for the native build and the page's build.
set(TREVANE_ACCOUNT_SERVICE_URL "https://api.trevane.invalid" CACHE STRING "Account service origin, no trailing slash")
set(TREVANE_KLING_API_URL "https://api.klingai.com" CACHE STRING "Kling API origin")
set(TREVANE_FAL_QUEUE_URL "https://queue.fal.run" CACHE STRING "fal queue origin")
set(TREVANE_FFMPEG_ARCHIVE_URL "https://johnvansickle.com/ffmpeg/releases/ffmpeg-release-amd64-static.tar.xz" CACHE STRING "FFmpeg release archive")
set(TREVANE_UPDATER_PUBKEY "" CACHE STRING "minisign public key (base64) that update packages must be signed with")
set(TREVANE_WEB_ORIGIN "https://trevane.invalid" CACHE STRING "Maker's web origin (terms, privacy, support pages)")
set(TREVANE_SUPPORT_EMAIL "support@trevane.invalid" CACHE STRING "Support and feedback address")
# The application identifier has one home, config/app.json, which the shell also embeds.
file(READ ${PROJECT_SOURCE_DIR}/config/app.json TREVANE_APP_JSON)
string(JSON TREVANE_APP_IDENTIFIER GET "${TREVANE_APP_JSON}" identifier)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/app.json)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in ${CMAKE_BINARY_DIR}/generated/trevane/compiled_settings.hpp @ONLY)
