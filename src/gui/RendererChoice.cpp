// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RendererChoice.h"

#include "gui/Logging.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

// Switches Qt Quick to its software renderer when no OpenGL context can be made or when OpenGL
// itself runs on the CPU. chooseForThisMachine reads the renderer name from a short-lived context
// and lets isSoftwareGLRenderer judge it; its other early returns leave Qt Quick's choice alone.
bool RendererChoice::isSoftwareGLRenderer(const QString& glRenderer)
{
    // Matches part of the name in either case, as drivers add details: "llvmpipe (LLVM, 256 bits)"
    // counts.
    for (const char* name : { "llvmpipe", "softpipe", "swrast", "software rasterizer" })
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

void RendererChoice::chooseForThisMachine()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return;
    // The offscreen platform draws in software already.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    QOpenGLContext context;
    if (!context.create()) {
        qCInfo(lcGui) << "no OpenGL context: Qt Quick draws in software";
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return;
    }
    // glGetString needs a current context, and that needs a surface; an offscreen one avoids
    // opening a window.
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return;
    const QString renderer
        = QString::fromLatin1(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    if (isSoftwareGLRenderer(renderer)) {
        qCInfo(lcGui).noquote() << "OpenGL runs on the CPU here (" + renderer + "): Qt Quick draws in software";
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}
