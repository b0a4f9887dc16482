// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioExporter.h"
#include "library/RecordingFileInfo.h"
#include "share/MailDraft.h"
#include "share/Upload.h"
#include "ui/share/CloudLinkScreen.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

class CloudService;
class ShareFileView;

// The short-lived chooser behind a recording's Share action: e-mail (within the device's
// size limit) or the cloud folder browser (after linking an account when needed), each
// with the recording as it is or as a small Opus copy, or a copy saved in a file in any
// format. Every
// flow ends in exactly one run of the completion action, in which the creator lets the
// chooser go; after it the chooser touches nothing of itself.
class ShareFileController : public CloudLinkScreenDelegate {
public:
    static constexpr qint64 kLargeFileWarningSize = 209715200; // 200 MB

    // The cloud service, asked for when the user picks the cloud; null when there is none.
    struct Dependencies {
        std::function<CloudService*()> cloudService;
        // Opens Murmo's Mail and Sync Settings, where the mail account is set up; the
        // chooser may be gone when it is called. Empty: the alert only says where.
        std::function<void()> showMailSettings = {};
    };

    // The no-mail-account alert's button that opens the mail settings.
    static constexpr int kMailSettingsButtonIndex = 1;

    // `viewController` is borrowed and must outlive the chooser.
    ShareFileController(ShareFileView* viewController, RecordingRef recording, Dependencies dependencies,
        std::function<void()> completion);
    ~ShareFileController() override;

    const RecordingRef& recording() const { return m_recording; }

    void showActionSheet();
    void actionSheetClickedButtonAtIndex(int buttonIndex);
    // The second question for e-mail and Dropbox: "Original (AIFF)" (0) or "Small (Opus)" (1).
    void showFormSheet(bool forMail);
    void formSheetClickedButtonAtIndex(bool forMail, int buttonIndex);
    Upload::Form form() const { return m_form; }
    // "Save a Copy…": the file dialog, then the copy with its progress.
    void startSaveCopy();
    void startEmailProcess();
    void showEmailController();
    void showDropboxBrowser();
    void mailComposeControllerDidFinishWithResult(MailComposeResult result, const QString& errorText);

    // CloudLinkScreenDelegate
    void cloudLinkDidSucceed() override;
    void cloudLinkDidCancel() override;

    void callCompletionBlock();

    // The mail a recording goes out as; the attachment is read from the library, or from
    // the small copy, whose name ends in ".opus" and whose type is "audio/ogg".
    static MailDraft mailDraftForRecording(
        const RecordingFileInfo& recording, Upload::Form form = Upload::Form::Original);
    // A file name for a copy: the display name without "/" and "\\".
    static QString copyBaseName(const RecordingFileInfo& recording);
    // The e-mail limit in bytes for a device model type, and the message that names it.
    static qint64 emailSizeLimitForModelType(qint32 modelType);
    static QString emailSizeLimitMessageForModelType(qint32 modelType);
    // The browsers' folders for a start folder, root first: "/Music/Work" gives "/",
    // "/Music", "/Music/Work".
    static QStringList browserPathsForFolder(const QString& folder);

private:
    qint64 fileSize() const;
    QString sizeTitle() const;
    QString sourcePath() const;
    AudioExportOptions exportOptions(AudioExportFormat format) const;
    // Runs one copy with the progress panel; `done` hears whether it was made, after the
    // failure alert when it was not (a cancel shows none).
    void runExport(
        const QString& target, AudioExportFormat format, const QString& title, std::function<void(bool)> done);
    void continueWithForm(bool forMail);
    void makeSmallCopyForMail();

    ShareFileView* m_viewController = nullptr;
    RecordingRef m_recording;
    Dependencies m_dependencies;
    std::function<void()> m_completionBlock;
    Upload::Form m_form = Upload::Form::Original;
    std::unique_ptr<AudioExportJob> m_job;
    std::unique_ptr<QTemporaryDir> m_smallCopyFolder;
    QString m_attachmentPath; // the small copy a mail carries; empty: the recording's file
};
