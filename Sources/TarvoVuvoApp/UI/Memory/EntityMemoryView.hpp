#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "Platform/ObservableObject.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryLoader.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp::UI {

// The entity browser: the people, organizations, projects and subjects of the current chronicles
// on the left, the dated facts of the chosen one on the right. Its texts are English.
//
// Main thread only. Everything it shows is the loader's or the coordinator's: it keeps no state of
// its own, redraws once per turn of the event loop after they change, and hands every control to
// one loader operation started as a task it forgets. The first reload, started when the screen is
// built, is stopped when the screen goes.
class EntityMemoryView : public QWidget {
    Q_OBJECT

public:
    using OpenSource = std::function<void(const UnderstandingEngine::HourlyMemoryCitation&)>;

    EntityMemoryView(std::shared_ptr<HourlyMemoryCoordinating> coordinator, std::shared_ptr<EntityMemoryLoader> loader,
                     OpenSource openSource, Platform::MainQueue& queue, QWidget* parent = nullptr);
    ~EntityMemoryView() override;

    EntityMemoryLoader& loader() const { return *loader_; }
    QListWidget* list() const { return list_; }

private:
    bool isReady() const;
    void scheduleRefresh();
    void refresh();
    void refreshList();
    void refreshDetail();
    QWidget* listFooter(QWidget* parent);
    QWidget* placeholder(const char* symbol, const char* title, const char* description, QWidget* parent,
                         bool withReload = false, bool prominent = false);
    QWidget* mentionBlock(const UnderstandingEngine::HourlyMemoryEntityRecord& record, QWidget* parent);
    QWidget* fact(const UnderstandingEngine::HourlyMemoryClaim& claim, QWidget* parent);
    void run(std::function<Platform::Task<void>(EntityMemoryLoader&)> operation);

    std::shared_ptr<HourlyMemoryCoordinating> coordinator_;
    std::shared_ptr<EntityMemoryLoader> loader_;
    OpenSource openSource_;
    Platform::MainQueue& queue_;

    QLineEdit* search_ = nullptr;
    QComboBox* category_ = nullptr;
    QPushButton* reload_ = nullptr;
    QVBoxLayout* listArea_ = nullptr;
    QListWidget* list_ = nullptr;
    QVBoxLayout* detailArea_ = nullptr;
    bool refreshPending_ = false;
    bool updatingList_ = false;

    Platform::TaskHandle appearTask_;
    Platform::Subscription loaderSubscription_;
    Platform::Subscription coordinatorSubscription_;
};

} // namespace TarvoVuvoApp::UI
