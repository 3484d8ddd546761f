/*
 * Keeps undo and redo as stacks of action groups. Add collects actions into an open group, and
 * Save pushes that group onto the undo stack and empties redo. Undo replays a group in reverse
 * with signalAction(true, …), and Redo replays it in order with false. In signalState, the first
 * argument picks undo (true) or redo (false), and the second says whether it is available.
 */
#include "ActionStore.h"

#include <utility>

CActionData::CActionData(int row, ACTION_TYPE type, QWidget* widget, QWidget* altered)
    : m_nRow(row),
      m_eType(type),
      m_pWidget(widget, [](QWidget* w) { delete w; }),
      m_pAltered(altered, [](QWidget* w) { delete w; }) {}

CActionData::CActionData(int row, ACTION_TYPE type, std::string line, std::string shown, bool kept)
    : m_nRow(row), m_eType(type), m_strLine(std::move(line)), m_strShown(std::move(shown)), m_bKept(kept) {}

// Registration lets CActionData be carried by queued signal connections.
CActionStore::CActionStore(QObject* parent) : QObject(parent) { qRegisterMetaType<CActionData>("CActionData"); }

void CActionStore::Add(const CActionData& action, bool bSave) {
    m_open.push_back(action);
    if (bSave)
        Save();
    emit signalState(true, true);
}

void CActionStore::Save() {
    // An empty open group is never pushed, so every undo step has at least one action.
    if (m_open.empty())
        return;
    m_undo.push_back(m_open);
    m_open.clear();
    m_redo.clear();
    emit signalState(false, false);
}

void CActionStore::Undo() {
    if (m_undo.empty())
        return;
    // The group is copied before pop_back, because a reference to back() would dangle afterwards.
    const Group group = m_undo.back();
    m_redo.push_back(group);
    m_undo.pop_back();
    // Reverse order undoes later actions first, so row positions match the state each action left.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        emit signalAction(true, *it);
    emit signalState(false, true);
    emit signalState(true, !m_undo.empty());
}

void CActionStore::Redo() {
    if (m_redo.empty())
        return;
    const Group group = m_redo.back();
    m_undo.push_back(group);
    m_redo.pop_back();
    for (const CActionData& action : group)
        emit signalAction(false, action);
    emit signalState(true, true);
    emit signalState(false, !m_redo.empty());
}

void CActionStore::Clear() {
    m_open.clear();
    m_undo.clear();
    m_redo.clear();
    emit signalState(true, false);
    emit signalState(false, false);
}
