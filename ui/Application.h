#pragma once

class QApplication;

namespace corlune {

/// Must run before the QApplication exists: the web engine shares the application's GL context.
void prepareApplicationAttributes();

/// Title, version and icon of the running application.
void prepareApplication(QApplication& app);

} // namespace corlune
