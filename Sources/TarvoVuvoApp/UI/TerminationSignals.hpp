#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace TarvoVuvoApp::UI {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt thread, so that a quit asked for by the
// session, a terminal or `kill` takes the application's ordinary termination path. The handler
// only writes a byte to a pipe; one instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up (the default dispositions stay).
    bool isInstalled() const { return notifier_ != nullptr; }

private:
    void drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace TarvoVuvoApp::UI
