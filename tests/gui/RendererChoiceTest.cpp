// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RendererChoice.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

// Runs renderer names as OpenGL reports them through isSoftwareGLRenderer and checks which count
// as drawing on the CPU.
TEST(RendererChoice, TellsCPURenderersFromGraphicsCards)
{
    struct Case {
        const char* renderer;
        bool software;
    };
    // "LLVM 15.0.6" stands in the llvmpipe name and in the Radeon one, so that word alone cannot
    // decide. An empty name counts as no software renderer.
    for (const Case& c : {
             Case { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
             Case { "softpipe", true },
             Case { "Software Rasterizer", true },
             Case { "Mesa DRI swrast", true },
             Case { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
             Case { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
             Case { "Mali-G52 (Panfrost)", false },
             Case { "", false },
         })
        EXPECT_EQ(RendererChoice::isSoftwareGLRenderer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}
