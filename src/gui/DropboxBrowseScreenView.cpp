// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/DropboxBrowseScreenView.h"

#include "gui/DropboxCreateFolderScreenView.h"
#include "gui/ScreenHost.h"
#include "platform/AlertPresenter.h"

#include <QFile>

namespace {

// Backs one folder screen of a cloud browser with a Qt list model. The controller sets titles,
// flags and rows through the setters, which notify QML only when a value really changes, and taps
// travel back to the controller, some of them checked against that same state first. reloadData()
// copies the controller's cells into m_rows, so data() answers from that copy until the next
// reload. A deeper folder is another instance pushed on the same host stack with the same
// dependencies. The controller loads on the first viewWillAppear().
const QString kBrowserQml = QStringLiteral("DropboxBrowseScreen.qml");

// "folder.gif" loses its last four characters and becomes "folder.png". The match is
// case-sensitive, so "folder.GIF" comes back unchanged.
QString resourceFileName(const QString& name)
{
    if (name.endsWith(QLatin1String(".gif")))
        return name.chopped(4) + QLatin1String(".png");
    return name;
}

} // namespace

DropboxBrowseScreenView::DropboxBrowseScreenView(ScreenHost* host, RecordingRef recording, const QString& dropboxPath,
    DropboxBrowseViewController::Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent)
    , m_host(host)
    , m_dependencies(std::move(dependencies))
{
    // The member is passed because the parameter was already moved from; it is also kept for the
    // browsers pushed later.
    m_controller = DropboxBrowseViewController::viewControllerWithRecordingForDropboxPath(
        this, std::move(recording), dropboxPath, m_dependencies);
}

DropboxBrowseScreenView::~DropboxBrowseScreenView()
{
    // reset() nulls the pointer before deleting the controller, so a reloadData() made from the
    // controller's destructor would find null and list no rows.
    m_controller.reset();
}

QString DropboxBrowseScreenView::imageUrlForResource(const QString& name)
{
    if (name.isEmpty())
        return QString();
    const QString file = resourceFileName(name);
    if (!QFile::exists(QStringLiteral(":/murmo/images/") + file))
        return QString();
    // QFile finds resources under ":/", while QML needs the "qrc:/" URL of the same file.
    return QStringLiteral("qrc:/murmo/images/") + file;
}

int DropboxBrowseScreenView::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DropboxBrowseScreenView::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto& cell = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return cell.text;
    case ImageSourceRole:
        return imageUrlForResource(cell.imageName);
    case IsFolderRole:
        return cell.isFolder;
    default:
        return {};
    }
}

QHash<int, QByteArray> DropboxBrowseScreenView::roleNames() const
{
    return { { TextRole, "text" }, { ImageSourceRole, "imageSource" }, { IsFolderRole, "isFolder" } };
}

void DropboxBrowseScreenView::viewDidDisappear()
{
    // Covered by a deeper folder it stays on its stack; popped or dismissed it has left.
    if (m_host && m_host->navigationStackOf(this).isEmpty())
        m_controller->stopRequests();
}

void DropboxBrowseScreenView::viewWillAppear()
{
    // A screen under the front one of its stack is loaded only when the user first comes
    // back to it.
    if (m_loaded)
        return;
    // Set before the controller runs, so that a nested appearance cannot load twice.
    m_loaded = true;
    // Asked here and not in the constructor: a screen that is on no stack yet counts as the root
    // and would get no Back button.
    const bool back = !isRootBrowser();
    if (m_backVisible != back) {
        m_backVisible = back;
        emit backVisibleChanged();
    }
    m_controller->viewDidLoad();
}

void DropboxBrowseScreenView::selectRow(int row)
{
    if (!m_listInteractive || row < 0 || row >= m_rows.size())
        return;
    // Only folders stay highlighted. The row is marked before the controller is told, so a
    // deselectRow() or reloadData() made during that call can still clear it.
    if (m_rows.at(row).isFolder)
        setSelectedRow(row);
    m_controller->tableViewDidSelectRowAtIndexPath(row);
}

void DropboxBrowseScreenView::addClicked()
{
    if (addEnabled())
        m_controller->addFolderTap();
}

void DropboxBrowseScreenView::uploadClicked()
{
    if (uploadEnabled())
        m_controller->uploadButtonTap();
}

void DropboxBrowseScreenView::cancelClicked()
{
    m_controller->cancelButtonTap();
}

void DropboxBrowseScreenView::backClicked()
{
    // Back goes straight to the host; the controller is not asked.
    if (m_host)
        m_host->popViewController(true, this);
}

void DropboxBrowseScreenView::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

void DropboxBrowseScreenView::setPathLabelText(const QString& text)
{
    if (m_pathText == text)
        return;
    m_pathText = text;
    emit pathTextChanged();
}

void DropboxBrowseScreenView::setButtonTitle(Button button, const QString& title)
{
    // The arrays have int(Button::UploadButton) + 1 slots, so UploadButton must stay the highest
    // Button value or this indexes past the end.
    if (m_titles[int(button)] == title)
        return;
    m_titles[int(button)] = title;
    emit controlsChanged();
}

void DropboxBrowseScreenView::setButtonEnabled(Button button, bool enabled)
{
    if (m_enabled[int(button)] == enabled)
        return;
    m_enabled[int(button)] = enabled;
    emit controlsChanged();
}

void DropboxBrowseScreenView::setActivityViewHidden(bool hidden)
{
    // The stored flag is the inverse of the argument. The overlay starts visible, so an initial
    // call with false emits nothing and the first call with true hides it.
    if (m_loadingVisible == !hidden)
        return;
    m_loadingVisible = !hidden;
    emit loadingVisibleChanged();
}

void DropboxBrowseScreenView::setTableUserInteractionEnabled(bool enabled)
{
    if (m_listInteractive == enabled)
        return;
    m_listInteractive = enabled;
    emit listInteractiveChanged();
}

void DropboxBrowseScreenView::reloadData()
{
    beginResetModel();
    m_rows.clear();
    // m_controller is still null while the factory in the constructor runs, so a reload from there
    // gives an empty list.
    const int rows = m_controller ? m_controller->tableViewNumberOfRowsInSection(0) : 0;
    for (int row = 0; row < rows; ++row)
        m_rows << m_controller->tableViewCellForRowAtIndexPath(row);
    endResetModel();
    // The old index may now name another entry, so the highlight does not survive a reload.
    setSelectedRow(-1);
}

void DropboxBrowseScreenView::deselectRow(int row, bool)
{
    // A late call for row 2 leaves a newer selection of row 5 alone.
    if (m_selectedRow == row)
        setSelectedRow(-1);
}

void DropboxBrowseScreenView::setSelectedRow(int row)
{
    if (m_selectedRow == row)
        return;
    m_selectedRow = row;
    emit selectedRowChanged();
}

bool DropboxBrowseScreenView::hasImageResource(const QString& name) const
{
    return !imageUrlForResource(name).isEmpty();
}

void DropboxBrowseScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void DropboxBrowseScreenView::pushDropboxBrowser(const QString& path, const RecordingRef& recording, bool animated)
{
    // The host adopts only a screen it has a stack for.
    if (!m_host || m_host->navigationStackOf(this).isEmpty())
        return;
    // The new screen has no QObject parent, so the stack check above must come before it is
    // created. m_dependencies is copied, not moved, so that this screen can push again.
    m_host->pushViewController(
        new DropboxBrowseScreenView(m_host, recording, path, m_dependencies), kBrowserQml, animated, this);
}

void DropboxBrowseScreenView::popToRootBrowser(bool animated)
{
    if (m_host)
        m_host->popToRootViewController(animated, this);
}

bool DropboxBrowseScreenView::isRootBrowser() const
{
    if (!m_host)
        return true;
    const QList<QObject*> stack = m_host->navigationStackOf(this);
    // With a stack of A then B, A is the root and B is not.
    return stack.isEmpty() || stack.first() == this;
}

void DropboxBrowseScreenView::presentCreateFolderDialog(
    DropboxCreateFolderViewControllerDelegate* delegate, bool animated)
{
    if (!m_host)
        return;
    // `this` is the delegate's owner here, not the dialog's QObject parent, which stays null.
    auto* dialog = new DropboxCreateFolderScreenView(m_host, delegate, this);
    m_host->presentModalNavigationController({ { dialog, QStringLiteral("DropboxCreateFolderScreen.qml") } }, animated);
}

void DropboxBrowseScreenView::dismissBrowserStack(bool animated)
{
    if (m_host)
        m_host->dismissModalViewController(this, animated);
}
