#!/usr/bin/env python3
"""Draws the seeds of the fat_volume fuzz target: the same small FAT12
volumes as the fat_folders target's.

    fat_volume_seeds.py FOLDER"""

import os
import runpy
import sys

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fat_folders_seeds.py"), run_name="__main__")
