// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Chooses how Qt Quick draws Murmo's window. Where OpenGL is only emulated on the CPU
// (Mesa's llvmpipe, softpipe or swrast: virtual machines, remote desktops, machines
// without a graphics driver), every meter update would redraw the whole window through
// the emulation; Qt Quick's own software renderer repaints only what changed. A backend
// chosen by the user (QT_QUICK_BACKEND) is kept.
class RendererChoice {
public:
    // Call after the application object exists and before the first window is made.
    static void chooseForThisMachine();
    // Whether `glRenderer` (the GL_RENDERER string) names a renderer that runs on the CPU.
    static bool isSoftwareGLRenderer(const QString& glRenderer);
};
