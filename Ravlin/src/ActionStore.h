#pragma once
// Undo and redo of the command table's edits, in groups: one user command is
// one group. The store only records and replays through its signals; the
// window changes the table.

#include <QMetaType>
#include <QObject>
#include <QWidget>

#include <deque>
#include <list>
#include <memory>
#include <string>

class CActionData {
public:
    enum ACTION_TYPE {
        ACTION_DELETE = 0,
        ACTION_INSERT = 1,
        ACTION_MOVE_DOWN = 2,
        ACTION_MOVE_UP = 3,
        ACTION_ALTER = 4
    };

    CActionData() = default;
    // Takes the widgets (cell editors holding the line; null for moves); the
    // last copy deletes them. An alteration has the line as it was in widget
    // and as it became in altered.
    CActionData(int row, ACTION_TYPE type, QWidget* widget, QWidget* altered = nullptr);
    // A deleted line kept as its text (as the file has it, and as its cell
    // writes it; kept: a save writes it as the file has it), without a cell
    // editor.
    CActionData(int row, ACTION_TYPE type, std::string line, std::string shown, bool kept);

    int m_nRow = 0;
    ACTION_TYPE m_eType = ACTION_DELETE;
    std::shared_ptr<QWidget> m_pWidget;
    std::shared_ptr<QWidget> m_pAltered;
    std::string m_strLine;
    std::string m_strShown;
    bool m_bKept = false;
};

Q_DECLARE_METATYPE(CActionData)

class CActionStore : public QObject {
    Q_OBJECT
public:
    explicit CActionStore(QObject* parent = nullptr);

    void Add(const CActionData& action, bool bSave);
    void Save();
    void Undo();
    void Redo();
    void Clear();
    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }

signals:
    void signalState(bool bUndo, bool bEnable);
    void signalAction(bool bUndo, CActionData action);

private:
    typedef std::list<CActionData> Group;
    Group m_open;
    std::deque<Group> m_undo;
    std::deque<Group> m_redo;
};
