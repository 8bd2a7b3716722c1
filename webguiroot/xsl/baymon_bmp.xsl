<?xml version="1.0" encoding="UTF-8"?>
<!-- The enclosure page of the enclosure model that shows its gauges as a
     row of pictures above the properties. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="baymon.xsl"/>
  <xsl:variable name="gauges" select="'pictures'"/>
</xsl:stylesheet>
