#pragma once
// Placeholder until the toolkit layer lands.
