#pragma once
// Placeholder until the cut lands.
