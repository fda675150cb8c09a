find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

# Optional layers are looked up here so each folder can test for them.
pkg_check_modules(CAIRO IMPORTED_TARGET cairo)
pkg_check_modules(HARFBUZZ IMPORTED_TARGET harfbuzz)
pkg_check_modules(FREETYPE IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG IMPORTED_TARGET fontconfig)
pkg_check_modules(ICU IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBPNG IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG IMPORTED_TARGET libjpeg)
find_package(OpenCV QUIET COMPONENTS core imgproc objdetect dnn)
find_package(benchmark QUIET)

# libtorch (Debian libtorch-dev) ships TorchConfig.cmake.
find_package(Torch QUIET)

# Colour management for decoded images.
pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)

# The desktop side: Qt 6 widgets, X11 through xcb, keyboard layouts through xkbcommon.
if(TOVRIN_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test WebSockets DBus)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-res xcb-shape xcb-xfixes xcb-randr xcb-xkb)
  pkg_check_modules(XKB REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 x11-xcb)
endif()
