# The headers that nearly every program and library of the window compiles before its own lines
# (Qt's widgets, network and web view, the standard library): compiled once into one precompiled
# header that the others reuse. On two cores the gate's build spends more time in these headers
# than in the project's own code.
#
# GCC takes a precompiled header only where the command line defines the same macros as when it
# was made, and where the other macros defined are ones that the header never names. Each target
# defines its own set (each Qt module it links names itself in QT_<MODULE>_LIB; Qt Test adds the
# test's folders), so the header is made with Qt Core's macros alone, which every Qt target defines
# alike: it sees the modules' include folders without linking them, and holds no header that
# reads the other macros (of Qt's, only Qt Test's do, and it stays out). -Winvalid-pch (added with
# the header) makes a mismatch a warning, an error with CORLUNE_WERROR, never a silent slow build.
find_package(Qt6 6.4 REQUIRED COMPONENTS SerialPort)
file(WRITE ${CMAKE_BINARY_DIR}/generated/precompiled.cpp
     "// The translation unit that the shared precompiled header is made with.\n")
add_library(corlune_precompiled OBJECT ${CMAKE_BINARY_DIR}/generated/precompiled.cpp)
set_target_properties(corlune_precompiled PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
                      POSITION_INDEPENDENT_CODE ON)
foreach(module IN ITEMS Platform Core Gui Widgets Network SerialPort WebEngineCore
                        WebEngineWidgets)
    target_include_directories(corlune_precompiled SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()
target_compile_definitions(corlune_precompiled PRIVATE
    $<TARGET_PROPERTY:Qt6::Core,INTERFACE_COMPILE_DEFINITIONS>)
target_precompile_headers(corlune_precompiled PRIVATE
    <QApplication> <QByteArray> <QByteArrayView> <QCheckBox> <QClipboard> <QComboBox> <QDir>
    <QElapsedTimer> <QEventLoop> <QFile> <QFileDialog> <QHash> <QHostAddress> <QLabel>
    <QLineEdit> <QList> <QMenu> <QMessageBox> <QMetaObject> <QMutex> <QObject> <QPoint>
    <QPointF> <QPointer> <QProcess> <QPushButton> <QRegularExpression> <QSet> <QSettings>
    <QSize> <QStatusBar> <QString> <QStringList> <QTcpServer> <QTcpSocket> <QTemporaryDir>
    <QThread> <QTimer> <QUrl> <QVariant> <QWebEnginePage> <QWebEngineScript> <QWebEngineView>
    <QWidget>
    <algorithm> <atomic> <chrono> <cmath> <cstdio> <functional> <map> <memory> <optional>
    <string> <string_view> <thread> <variant> <vector>)

# A target that compiles against Qt uses the shared header. Not for targets built with other
# flags than the project's (the fuzz build is a project of its own).
function(corlune_use_precompiled target)
    target_precompile_headers(${target} REUSE_FROM corlune_precompiled)
endfunction()
