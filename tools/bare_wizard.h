/*
 * Resource numbers, through which the bare wizard's page finds its dialog template.
 */
#pragma once
#define IDD_BARE_PAGE 100
#define IDC_BARE_TEXT 1000
