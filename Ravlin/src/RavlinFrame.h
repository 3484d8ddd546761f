#pragma once
// The base of both editor windows: a status observer of the engine client that
// carries each status notice onto the GUI thread, keeps the script's run
// status and draws it in the window's script list and run and stop actions.

#include "MacroObserver.h"

#include <QMainWindow>
#include <QMetaType>

#include <string>

class QAction;
class QTableWidget;

// Names under which values cross threads in queued signals; the signal and
// slot signatures spell them exactly so.
typedef unsigned long DWORD;
typedef RVClient::RUNNING_STATUS RUNNING_STATUS;
namespace std {
typedef string String;
}
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(RVClient::RUNNING_STATUS)

class CRavlinFrame : public QMainWindow, public RVClient::CMacroObserver {
    Q_OBJECT
public:
    explicit CRavlinFrame(QWidget* parent);

    void OnStatusUpdate(std::string strMacroID, unsigned long dwThreadID, RVClient::RUNNING_STATUS eStatus) override;

    // The row of the script list whose script has this macro id, or -1.
    virtual int GetIndexByMacroID(std::string strMacroID);
    // Redraws the status mark and the document icon of one row; -1 does nothing.
    void UpdateRowIcon(int row);

signals:
    void signalActive();
    void signalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus);

public slots:
    virtual void OnSignalActive();
    virtual void OnItemSelectionChanged();
    virtual void OnSignalStatusUpdate(std::String strMacroID, DWORD dwThreadID, RUNNING_STATUS eStatus);

protected:
    QAction* m_pActionRun = nullptr;
    QAction* m_pActionStop = nullptr;
    std::string m_strSelMacroID;
    QTableWidget* m_pListScript = nullptr;
};
