<?xml version="1.0" encoding="UTF-8"?>
<!-- The same page for controllers of the older interface level. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="baymon_bmp.xsl"/>
</xsl:stylesheet>
